#pragma once

// Making cluster clients: from a kubeconfig file and context, or from
// kubeconfig bytes read from a cluster.
//
// How the add-on operations get a client:
//
//   std::unique_ptr<kube::ClusterClientFactory> f = kube::NewClusterClientFactory();
//   // A kubeconfig file and context ("" = the file's current context):
//   kube::Options o{.GetClientInterval = std::chrono::seconds(1),
//                   .GetClientTimeout = std::chrono::seconds(3)};
//   util::Result<std::unique_ptr<kube::Client>> c = f->NewClient(path, context, o);
//   // Kubeconfig bytes read from a cluster (a workload cluster's Secret):
//   // inline credentials only; exec, auth-provider and file paths are refused.
//   auto w = f->NewClientFromKubeconfigBytes(bytes, /*context=*/"", o);

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "api/scheme.h"
#include "kube/client.h"
#include "kube/clock.h"
#include "kube/poller.h"
#include "kube/transport.h"
#include "util/error.h"

namespace drel::kube {

// Construction options; zero durations and empty pointers take the defaults.
struct Options {
  std::shared_ptr<Poller> poller;                      // default: NewPoller(*clock)
  std::shared_ptr<TransportFactory> transportFactory;  // default: NewCurlTransportFactory()
  Clock* clock =
      nullptr;  // time for the rate limiter and the default poller; default SystemClock()
  Duration GetClientInterval{};  // 10 s: pause between attempts to reach the server
  Duration GetClientTimeout{};   // 300 s: limit for reaching the server
  Duration OperationTimeout{};   // 1800 s: default limit of long waits (secret reads)
  // The kinds the client may send (must outlive the client); default api::DefaultScheme().
  const api::Scheme* scheme = nullptr;
};

inline constexpr std::chrono::seconds kDefaultGetClientInterval{10};
inline constexpr std::chrono::seconds kDefaultGetClientTimeout{300};
inline constexpr std::chrono::seconds kDefaultOperationTimeout{1800};
inline constexpr double kClientQPS = 200;
inline constexpr int kClientBurst = 200;

// Makes clients; the add-on operations hold one and tests replace it.
class ClusterClientFactory {
 public:
  virtual ~ClusterClientFactory() = default;
  // A client for the kubeconfig file (empty: KUBECONFIG, else ~/.kube/config)
  // and context (empty: the file's current context). Reaches the server
  // (GET /version) before returning, retrying every GetClientInterval until
  // GetClientTimeout; an admission denial stops at once.
  // Errors: "unable to read kube config: ...", "unable to get client: ...".
  virtual util::Result<std::unique_ptr<Client>> NewClient(const std::string& kubeconfigPath,
                                                          const std::string& context,
                                                          const Options& options) = 0;
  // A client for kubeconfig bytes that came from a cluster: inline
  // credentials only (certificate-authority-data, client-certificate-data,
  // client-key-data, token, username/password); exec and auth-provider
  // plugins and every file path are refused with a clear error.
  virtual util::Result<std::unique_ptr<Client>> NewClientFromKubeconfigBytes(
      std::string_view kubeconfig, const std::string& context, const Options& options) = 0;
};

std::unique_ptr<ClusterClientFactory> NewClusterClientFactory();

// The standard constructors behind NewClusterClientFactory.
util::Result<std::unique_ptr<Client>> NewClient(const std::string& kubeconfigPath,
                                                const std::string& context,
                                                const Options& options = {});
util::Result<std::unique_ptr<Client>> NewClientFromKubeconfigBytes(std::string_view kubeconfig,
                                                                   const std::string& context,
                                                                   const Options& options = {});

}  // namespace drel::kube
