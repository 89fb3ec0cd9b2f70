#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace drel::kube {

// An exec credential plugin of a kubeconfig user.
struct ExecEnvVar {
  std::string name;
  std::string value;
};
struct ExecConfig {
  std::string apiVersion;  // client.authentication.k8s.io/v1 or v1beta1
  std::string command;
  std::vector<std::string> args;
  std::vector<ExecEnvVar> env;
  std::string installHint;
  bool provideClusterInfo = false;
  std::string interactiveMode;  // Never, IfAvailable, Always
};

// The typed views of kubeconfig entries. `*Data` fields hold the base64 text
// as written in the file; paths are absolute once the file is loaded.
struct KubeCluster {
  std::string server;
  std::string certificateAuthority;
  std::string certificateAuthorityData;
  bool insecureSkipTLSVerify = false;
  std::string tlsServerName;
  std::string proxyURL;
  // The "client.authentication.k8s.io/exec" extension, handed to exec plugins.
  std::optional<util::Json> execExtension;
};

// A legacy auth-provider plugin of a kubeconfig user (name and config map).
struct AuthProviderConfig {
  std::string name;
  std::map<std::string, std::string> config;
};
// Whom the user acts as (as, as-uid, as-groups, as-user-extra): the
// Impersonate-* headers of every request.
struct Impersonation {
  std::string user;
  std::string uid;
  std::vector<std::string> groups;
  std::map<std::string, std::vector<std::string>> extra;

  bool Empty() const { return user.empty() && uid.empty() && groups.empty() && extra.empty(); }
};

struct KubeUser {
  std::string clientCertificate;
  std::string clientCertificateData;
  std::string clientKey;
  std::string clientKeyData;
  std::string token;
  std::string tokenFile;
  std::string username;
  std::string password;
  std::optional<ExecConfig> exec;
  std::optional<AuthProviderConfig> authProvider;
  Impersonation impersonate;
};
struct KubeContext {
  std::string cluster;
  std::string user;
  std::string namespace_;
};

// A kubeconfig: named clusters, users and contexts and the current context.
// Entries are kept as read (JSON bodies), so writing the configuration back
// loses no key.
struct Kubeconfig {
  std::map<std::string, util::Json> clusters;
  std::map<std::string, util::Json> users;
  std::map<std::string, util::Json> contexts;
  std::string currentContext;
  // The file each user entry was read from (none for parsed text).
  std::map<std::string, std::string> userFiles;

  // Parses kubeconfig YAML (or JSON). Relative paths are left as written.
  static util::Result<Kubeconfig> Parse(std::string_view data);
  // The configuration as kubeconfig YAML.
  std::string Serialize() const;

  // The named entry; an empty context name means the current context.
  util::Result<KubeContext> Context(std::string_view name) const;
  util::Result<KubeCluster> Cluster(std::string_view name) const;
  util::Result<KubeUser> User(std::string_view name) const;
};

// Reads and parses one kubeconfig file and makes its relative paths
// (certificate files, token files, exec commands with a directory part)
// absolute against the file's directory. Errors name the file.
util::Result<Kubeconfig> LoadKubeconfigFile(const std::string& path);

// kubectl's search for kubeconfig files: the list in KUBECONFIG (":"
// separated), else ~/.kube/config.
struct LoadingRules {
  std::vector<std::string> precedence;

  static LoadingRules Default();
  // Merges every existing file in order: the first file that sets a map entry
  // (or the current context) wins. Missing files are skipped.
  util::Result<Kubeconfig> Load() const;
  // The first existing file, else the first of the list.
  std::string DefaultFilename() const;
};

// A kubeconfig and the context meant in it, as client-go's client
// configuration holds them: where the configuration comes from (a file, the
// KUBECONFIG search, or bytes read from a cluster) and a context name, empty
// for the configuration's current context. The configuration is read again
// on every call, so a change to the file is seen.
//
//   kube::ClientConfig cc = kube::ClientConfig::ForPath(path, context);
//   util::Result<std::string> ns = cc.Namespace();  // "default" when the context names none
class ClientConfig {
 public:
  // The file at path; an empty path searches as kubectl does (LoadingRules).
  static ClientConfig ForPath(const std::string& path, std::string context);
  // A configuration read from a cluster (a workload cluster's Secret).
  static ClientConfig ForConfig(Kubeconfig config, std::string context);

  util::Result<Kubeconfig> Load() const;
  // The file that errors name: the path given, or the first file the search
  // finds; empty for a configuration read from a cluster.
  const std::string& Path() const { return path_; }
  bool FromCluster() const { return fromCluster_.has_value(); }

  // The context meant, in a loaded configuration. Errors: "failed to get
  // context %q from %q" (context name, Path()) when the configuration has no
  // such context, "failed to load Kubeconfig" wrapping a malformed entry.
  util::Result<KubeContext> Context(const Kubeconfig& cfg) const;
  // The namespace of the context meant, "default" when it names none. Errors
  // as Context, and "failed to load Kubeconfig" wrapping a read error.
  util::Result<std::string> Namespace() const;

 private:
  std::string path_;
  std::string context_;
  std::optional<LoadingRules> rules_;
  std::optional<Kubeconfig> fromCluster_;
};

// The cluster name of the context (the file's current context when empty) of
// the kubeconfig file at path.
util::Result<std::string> GetClusterNameFromKubeconfigAndContext(const std::string& path,
                                                                 const std::string& context);

}  // namespace drel::kube
