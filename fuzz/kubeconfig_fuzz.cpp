// A kubeconfig file's bytes: parsing, every typed entry, writing it back, and
// the restricted form read from a cluster Secret (inline credentials only, so
// nothing is read from disk and nothing runs).
#include "fuzz/fuzz.h"
#include "kube/kubeconfig.h"
#include "kube/rest_config.h"

using drel::kube::Kubeconfig;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cfg = Kubeconfig::Parse(drel::fuzz::Text(data, size));
  if (!cfg) return 0;
  for (const auto& [name, _] : cfg->contexts) (void)cfg->Context(name);
  for (const auto& [name, _] : cfg->clusters) (void)cfg->Cluster(name);
  for (const auto& [name, _] : cfg->users) (void)cfg->User(name);
  (void)drel::kube::RESTConfigFromKubeconfig(*cfg, "", drel::kube::KubeconfigTrust::kFromCluster);
  if (!Kubeconfig::Parse(cfg->Serialize())) drel::fuzz::Fail("a written kubeconfig does not parse");
  return 0;
}
