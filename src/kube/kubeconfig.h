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

// The cluster name of the context (the file's current context when empty) of
// the kubeconfig file at path.
util::Result<std::string> GetClusterNameFromKubeconfigAndContext(const std::string& path,
                                                                 const std::string& context);

}  // namespace drel::kube
