/*
 * Supplies the other DrelClient methods with a client for the management cluster. The constructor
 * stores an optional kubeconfig and a shared client factory. getClusterClient resolves them
 * through GetCurrentRegionContext on each call and opens a new client, keeping none between calls.
 * Failures are returned with context added.
 */
#include "addons/drel_client.h"
#include "kube/kubeconfig.h"

namespace drel::addons {

DrelClient::DrelClient(std::optional<ClusterKubeConfig> clusterKubeConfig,
                       std::shared_ptr<kube::ClusterClientFactory> clusterClientFactory)
    : clusterKubeConfig_(std::move(clusterKubeConfig)),
      clusterClientFactory_(std::move(clusterClientFactory)) {}

util::Result<RegionContext> DrelClient::GetCurrentRegionContext() {
  // Without a kubeconfig the call fails here, so the dereferences below are reached only with a
  // value.
  if (!clusterKubeConfig_) {
    return util::Failf("error while getting current management cluster context");
  }
  auto name = kube::GetClusterNameFromKubeconfigAndContext(clusterKubeConfig_->File,
                                                           clusterKubeConfig_->Context);
  if (!name) {
    return util::Fail(util::Wrap(name.error(), "error while getting clustername from kubeconfig"));
  }
  RegionContext rc;
  rc.ClusterName = *name;
  rc.ContextName = clusterKubeConfig_->Context;
  rc.SourceFilePath = clusterKubeConfig_->File;
  return rc;
}

util::Result<std::unique_ptr<kube::Client>> DrelClient::getClusterClient() {
  auto rc = GetCurrentRegionContext();
  if (!rc)
    return util::Fail(util::Wrap(rc.error(), "cannot get current supervisor cluster context"));
  kube::Options options;
  options.GetClientInterval = std::chrono::seconds(1);
  options.GetClientTimeout = std::chrono::seconds(3);
  auto client = clusterClientFactory_->NewClient(rc->SourceFilePath, rc->ContextName, options);
  if (!client) return util::Fail(util::Wrap(client.error(), "unable to get cluster client"));
  // The client is held by a unique_ptr, which cannot be copied, so ownership moves to the caller.
  return std::move(*client);
}

}  // namespace drel::addons
