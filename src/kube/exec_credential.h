#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kube/kubeconfig.h"
#include "util/error.h"
#include "util/json.h"

namespace drel::kube {

// Credentials an exec plugin printed: a bearer token or a client certificate
// and key (PEM), valid until `expiry` when the plugin gave one.
struct ExecCredential {
  std::string token;
  std::string clientCertificateData;
  std::string clientKeyData;
  std::optional<std::chrono::system_clock::time_point> expiry;
};

// The cluster as a plugin with provideClusterInfo sees it in
// KUBERNETES_EXEC_INFO.
struct ExecClusterInfo {
  std::string server;
  std::string tlsServerName;
  bool insecureSkipTLSVerify = false;
  std::string caData;  // PEM
  std::string proxyURL;
  // The cluster's "client.authentication.k8s.io/exec" extension (null without one).
  std::optional<util::Json> config;
};

// Runs a kubeconfig user's exec credential plugin and caches what it prints
// until it expires or the server rejects it. The plugin's standard error goes
// to ours (that is where plugins prompt); its output is never logged.
// Thread-safe.
class ExecCredentialProvider {
 public:
  // cluster describes the cluster for plugins that ask for it
  // (provideClusterInfo).
  ExecCredentialProvider(ExecConfig config, ExecClusterInfo cluster);

  // The cached credential, or a fresh one from the plugin when there is none,
  // it has expired, or refresh is true.
  util::Result<ExecCredential> Get(bool refresh = false);

 private:
  util::Result<ExecCredential> run();

  std::mutex mu_;
  ExecConfig config_;
  ExecClusterInfo cluster_;
  std::optional<ExecCredential> cached_;
};

// The KUBERNETES_EXEC_INFO document for a plugin.
util::Json ExecInfo(const ExecConfig& config, const ExecClusterInfo& cluster, bool interactive);

// The plugin's environment: the inherited one with the kubeconfig's entries
// replacing variables of the same name, then KUBERNETES_EXEC_INFO; each name
// appears once.
std::vector<std::string> ExecEnvironment(char** inherited, const std::vector<ExecEnvVar>& env,
                                         const std::string& execInfo);

// Parses an ExecCredential document as printed by a plugin of apiVersion.
// Errors never quote the document: it holds the credential.
util::Result<ExecCredential> ParseExecCredential(std::string_view output,
                                                 std::string_view apiVersion);

// Credential plugins started after this call lead process groups of their
// own, which EndCredentialPlugins ends with everything they started. For a
// caller that may give up waiting on a plugin (shell completion); otherwise a
// plugin stays in the terminal's process group, where Ctrl-C reaches it.
void IsolateCredentialPlugins();
void EndCredentialPlugins();

}  // namespace drel::kube
