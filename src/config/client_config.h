#pragma once

#include <map>
#include <string>

#include "config/env.h"
#include "config/types.h"
#include "util/error.h"

namespace drel::config {

// The host tool's local directory: <home>/.config/tarn.
util::Result<std::string> LocalDir(const Env& env = Env::Process());

// TARN_CONFIG when set (even to ""), else <LocalDir>/config.yaml.
util::Result<std::string> ClientConfigPath(const Env& env = Env::Process());

// Reads the host tool's configuration file (no lock). A missing or empty
// file, or one without a YAML document, is an empty configuration; one that
// exists but cannot be read is an error naming the file and the reason:
// "failed to read client config file: read <path>: is a directory".
util::Result<ClientConfig> ReadClientConfig(const Env& env = Env::Process());

// The active context of each type, read afresh from the host file.
util::Result<std::map<ContextType, Context>> GetAllActiveContextsMap(
    const Env& env = Env::Process());

// The one active context the add-on commands use: the "kubernetes" one when
// both types have an active context. Read errors come back unchanged; with no
// active context the error is "no current context set".
util::Result<Context> GetActiveContext(const Env& env = Env::Process());

// The management cluster an add-on command talks to, as the active context
// names it.
struct ActiveCluster {
  std::string contextName;
  std::string kubeconfig;   // clusterOpts.path
  std::string kubeContext;  // clusterOpts.context
};

// The cluster options of a context; a context without them (a server-only
// context) fails with `active context "NAME" has no cluster options (clusterOpts)`.
util::Result<ActiveCluster> ClusterOf(const Context& context);

// First step of every add-on command: GetActiveContext (its error returned
// unchanged), then ClusterOf.
util::Result<ActiveCluster> GetActiveCluster(const Env& env = Env::Process());

}  // namespace drel::config
