#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/options.h"
#include "config/client_config.h"
#include "facade/facade.h"
#include "util/error.h"

namespace drel::commands {

// What the handlers take from outside the command line. The defaults read the
// host tool's configuration and build the real facade; tests replace them.
struct HandlerEnv {
  std::function<util::Result<config::ActiveCluster>()> activeCluster = [] {
    return config::GetActiveCluster();
  };
  std::function<util::Result<std::string>()> localDir = [] { return config::LocalDir(); };
  std::function<util::Result<std::unique_ptr<facade::DRELClient>>(const facade::FacadeOptions&)>
      newFacade = facade::New;
};

// Every leaf's handler over env.
Handlers NewHandlers(HandlerEnv env);

// The configuration directory: the host tool's local directory joined with "drel".
util::Result<std::string> getConfigDir(const HandlerEnv& env);

// The facade for the management cluster of the active context.
util::Result<std::unique_ptr<facade::DRELClient>> createDRELClient(const HandlerEnv& env,
                                                                   const std::string& kubeconfig,
                                                                   const std::string& kubecontext);

}  // namespace drel::commands
