#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace drel::config {

// Host tool configuration (read only). Every key is optional; unknown keys are
// ignored. GlobalServerAuth carries tokens: never log or print these records.

using ContextType = std::string;
inline constexpr std::string_view kContextTypeKubernetes = "kubernetes";
inline constexpr std::string_view kContextTypeVelmora = "velmora";
// The supported context types, in the order they are consulted.
inline constexpr std::string_view kSupportedContextTypes[] = {kContextTypeKubernetes,
                                                              kContextTypeVelmora};

struct ClusterServer {
  std::string endpoint;
  std::string path;     // kubeconfig file
  std::string context;  // kube context name
};

struct GlobalServerAuth {
  std::string issuer;
  std::string userName;
  std::vector<std::string> permissions;
  std::string accessToken;
  std::string IDToken;
  std::string refreshToken;  // "refresh_token"
  std::string expiration;    // a timestamp, kept as written
  std::string type;
};

struct GlobalServer {
  std::string endpoint;
  GlobalServerAuth auth;
};

struct Context {
  std::string name;
  ContextType contextType;
  std::optional<GlobalServer> globalOpts;
  std::optional<ClusterServer> clusterOpts;
  util::Json additionalMetadata = util::Json::object();
};

using FeatureMap = std::map<std::string, std::string>;

struct ClientOptions {
  std::map<std::string, FeatureMap> features;  // plugin name -> features
  std::map<std::string, std::string> env;
};

struct OCIDiscovery {
  std::string name, image;
};
struct RESTDiscovery {
  std::string name, endpoint, basePath;
};
struct KubernetesDiscovery {
  std::string name, path, context;
  std::string kubeConfigBytes;
  std::string version;
};
struct LocalDiscovery {
  std::string name, path;
};
struct PluginDiscovery {
  std::optional<OCIDiscovery> oci;
  std::optional<RESTDiscovery> rest;
  std::optional<KubernetesDiscovery> k8s;
  std::optional<LocalDiscovery> local;
};

struct TelemetryOptions {
  std::string source;
};

struct CoreCliOptions {
  std::string ceipOptIn;
  std::vector<PluginDiscovery> discoverySources;
  std::string cliId;
  std::optional<TelemetryOptions> telemetry;
};

struct Cert {
  std::string host, caCertData, insecure, skipCertVerify;
};

struct ClientConfig {
  std::vector<Context> contexts;
  std::map<ContextType, std::string> currentContext;
  std::optional<ClientOptions> clientOptions;
  std::optional<CoreCliOptions> cli;
  std::vector<Cert> certs;

  // The first context in list order with exactly this name, else
  // `could not find context "name"`.
  util::Result<Context> GetContext(std::string_view name) const;
  // The context that "currentContext" names for the type.
  util::Result<Context> GetActiveContext(std::string_view type) const;
  // Each supported type whose current name matches a context; other types are
  // skipped silently.
  std::map<ContextType, Context> GetAllActiveContextsMap() const;
};

// The product family's client configuration. No operation of this program
// reads its fields; it is kept as the document that was read.
struct ProductClientConfig {
  util::Json document = util::Json::object();
};

}  // namespace drel::config
