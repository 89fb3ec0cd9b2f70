#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "kube/kubeconfig.h"
#include "util/error.h"

namespace drel::kube {

// Credentials an exec plugin printed: a bearer token or a client certificate
// and key (PEM), valid until `expiry` when the plugin gave one.
struct ExecCredential {
  std::string token;
  std::string clientCertificateData;
  std::string clientKeyData;
  std::optional<std::chrono::system_clock::time_point> expiry;
};

// Runs a kubeconfig user's exec credential plugin and caches what it prints
// until it expires or the server rejects it. The plugin's standard error goes
// to ours (that is where plugins prompt); its output is never logged.
class ExecCredentialProvider {
 public:
  // server and caData describe the cluster for plugins that ask for it
  // (provideClusterInfo).
  ExecCredentialProvider(ExecConfig config, std::string server, std::string caData);

  // The cached credential, or a fresh one from the plugin when there is none,
  // it has expired, or refresh is true.
  util::Result<ExecCredential> Get(bool refresh = false);

 private:
  util::Result<ExecCredential> run();

  ExecConfig config_;
  std::string server_;
  std::string caData_;
  std::optional<ExecCredential> cached_;
};

// Parses an ExecCredential document as printed by a plugin of apiVersion.
util::Result<ExecCredential> ParseExecCredential(std::string_view output,
                                                 std::string_view apiVersion);

}  // namespace drel::kube
