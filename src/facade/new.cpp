/*
 * Builds the facade and answers questions about the current management cluster. New sets up
 * logging, checks its input, then passes a new add-on client to NewWithClient, which does neither
 * step and so also suits callers that bring their own client. SetNamespace goes through
 * GetCurrentRegionContext, so the path and context it reads come from that same client.
 */
#include <iostream>

#include "addons/drel_client.h"
#include "config/product_config.h"
#include "facade/drelctl.h"
#include "kube/client.h"
#include "kube/client_factory.h"
#include "kube/kubeconfig.h"
#include "kube/log.h"
#include "logging/log.h"
#include "util/strings.h"

namespace drel::facade {

namespace {

// Routes the cluster client's messages through the structured-logging adapter
// of the program's logger.
void installStructuredLogger() {
  // The sink keeps its own logger object, fetched once here, so it refers to no local that ends
  // with this function.
  kube::SetLogSink([logger = logging::GetStructuredLogger()](int level, std::string_view message,
                                                             const std::source_location& where) {
    logger.Info(level, logging::Msg(message, where));
  });
}

}  // namespace

// drelConfigPathsClient_ copies the member configDir_, because the parameter has already been
// moved from. That works only while configDir_ is declared before it in the class. The input
// stream is borrowed and must outlive this object.
Drelctl::Drelctl(std::string kubeconfig, std::string kubecontext, std::string configDir,
                 std::unique_ptr<addons::Client> client, std::istream* in)
    : kubeconfig_(std::move(kubeconfig)),
      kubecontext_(std::move(kubecontext)),
      configDir_(std::move(configDir)),
      drelClient_(std::move(client)),
      drelConfigPathsClient_(configDir_),
      in_(in != nullptr ? in : &std::cin) {}

std::unique_ptr<DRELClient> NewWithClient(const FacadeOptions& options,
                                          std::unique_ptr<addons::Client> client,
                                          std::istream* in) {
  return std::make_unique<Drelctl>(options.KubeConfig, options.KubeContext, options.ConfigDir,
                                   std::move(client), in);
}

util::Result<std::unique_ptr<DRELClient>> New(const FacadeOptions& options) {
  // The logger first: its settings hold for the rest of the run, whatever fails below.
  if (!options.LogOptions.File.empty()) logging::SetFile(options.LogOptions.File);
  if (options.LogChannel) logging::SetChannel(options.LogChannel);
  logging::QuietMode(options.LogOptions.Quiet);
  logging::SetVerbosity(options.LogOptions.Verbosity);
  installStructuredLogger();

  if (options.ConfigDir.empty()) {
    return util::Failf(
        "config directory cannot be empty. Please provide config directory when creating "
        "drelctl client");
  }
  // Read for its side effects and errors only: no add-on operation uses it.
  if (auto cfg = config::GetClientConfig(); !cfg) {
    return util::Fail(util::Wrap(cfg.error(), "failed to get client config"));
  }

  std::optional<addons::ClusterKubeConfig> clusterKubeConfig;
  // A context counts only together with a path: with KubeContext "dev" and no KubeConfig, the
  // optional stays empty and the client gets neither.
  if (!options.KubeConfig.empty()) {
    clusterKubeConfig = addons::ClusterKubeConfig{options.KubeConfig, options.KubeContext};
  }
  std::shared_ptr<kube::ClusterClientFactory> factory = kube::NewClusterClientFactory();
  auto client = std::make_unique<addons::DrelClient>(std::move(clusterKubeConfig), factory);
  return NewWithClient(options, std::move(client));
}

util::Result<addons::RegionContext> Drelctl::GetCurrentRegionContext() {
  return drelClient_->GetCurrentRegionContext();
}

util::Status Drelctl::SetNamespace(std::string& ns) {
  // A namespace already given is kept without any lookup.
  if (!ns.empty()) return {};
  auto rc = GetCurrentRegionContext();
  if (!rc) {
    return util::Fail(
        util::Wrap(rc.error(), "unable to get current management cluster configuration"));
  }
  // The namespace as the management cluster's client finds it.
  auto current = kube::ClientConfig::ForPath(rc->SourceFilePath, rc->ContextName).Namespace();
  if (!current) return util::Fail(util::Wrap(current.error(), "failed to get current namespace"));
  // Written only after both lookups succeed, so on an error the caller's ns is still empty.
  ns = *current;
  return {};
}

}  // namespace drel::facade
