#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kube/clock.h"
#include "kube/exec_credential.h"
#include "kube/kubeconfig.h"
#include "kube/oidc.h"
#include "util/error.h"

namespace drel::kube {

// Everything needed to talk to one API server, with credentials in memory.
struct RESTConfig {
  std::string host;    // https://host:port[/prefix]
  std::string server;  // the server as the kubeconfig writes it
  std::string caData;  // PEM; empty means the system trust store
  bool insecure = false;
  std::string tlsServerName;
  std::string proxyURL;
  std::string certData;  // PEM client certificate
  std::string keyData;   // PEM client key
  std::string bearerToken;
  std::string username;
  std::string password;
  Impersonation impersonate;
  std::optional<ExecConfig> exec;
  // The oidc auth-provider's id-token source, shared by every transport made
  // from these settings so that a refresh happens once.
  std::shared_ptr<OIDCProvider> oidc;
  // The cluster's exec extension, for plugins with provideClusterInfo.
  std::optional<util::Json> execClusterConfig;
  // The exec plugin's credential, shared by every transport made from these
  // settings so that the plugin runs once per operation, not once per
  // connection attempt. Without it a transport makes its own from exec.
  std::shared_ptr<ExecCredentialProvider> execProvider;

  // Client-side rate limit; qps <= 0 means none.
  double qps = 0;
  int burst = 0;

  // No request hangs: TCP connect, TLS handshake, and silence on the wire.
  Duration connectTimeout = std::chrono::seconds(30);
  Duration tlsHandshakeTimeout = std::chrono::seconds(10);
  Duration idleTimeout = std::chrono::seconds(60);
};

// What a kubeconfig may refer to. Kubeconfigs read from a cluster (a Secret)
// are restricted: inline credentials only, no exec or auth-provider plugins and
// no file paths, so that whoever can write the Secret can neither run a
// command nor read a file on this machine.
enum class KubeconfigTrust { kLocalFile, kFromCluster };

// Builds the REST settings of the context (the current context when empty):
// decodes the inline data, reads referenced files (local kubeconfigs only) and
// checks that exactly one authentication method is used.
util::Result<RESTConfig> RESTConfigFromKubeconfig(const Kubeconfig& cfg, std::string_view context,
                                                  KubeconfigTrust trust);

}  // namespace drel::kube
