/*
 * Turns one context of a kubeconfig into the settings for talking to its API server, or into an
 * error. RESTConfigFromKubeconfig looks up the context, cluster and user, settles the server
 * address and proxy, loads certificates, key and token, and last decides whether a credential
 * plugin is needed. The order matters: the restrictions on a kubeconfig from a cluster come before
 * any file it refers to is read, and the choice of plugin comes after the static credentials are
 * known. Those are loaded into memory here, while the exec and OIDC providers are only
 * constructed.
 */
#include "kube/rest_config.h"

#include <vector>

#include "kube/pem.h"
#include "kube/proxy.h"
#include "kube/request_headers.h"
#include "util/base64.h"
#include "util/file.h"
#include "util/strings.h"
#include "util/url_escape.h"

namespace drel::kube {
namespace {

// Inline data if present, else the file (read now), else empty.
util::Result<std::string> dataOrFile(const std::string& data, const std::string& file,
                                     std::string_view what, std::string_view owner) {
  // Inline data wins over a file, and bad base64 is an error rather than a reason to fall back to
  // the file.
  if (!data.empty()) {
    auto d = util::Base64Decode(data);
    if (!d)
      return util::Fail(util::Wrapf(d.error(), "{}-data of {} is not valid base64", what, owner));
    return d;
  }
  if (file.empty()) return std::string();
  auto d = util::ReadFile(file);
  if (!d) return util::Fail(util::Wrapf(d.error(), "unable to read {} for {}", what, owner));
  return d;
}

// The message names the field but not its value, so it does not repeat a path or command taken
// from the cluster.
util::Status refuse(std::string_view owner, std::string_view field) {
  return util::Failf(
      "the kubeconfig read from the cluster is refused: {} uses {}, but only inline credentials "
      "(certificate-authority-data, client-certificate-data, client-key-data, token) are accepted",
      owner, field);
}

// Refuses what would make this machine open a file or run a program for a kubeconfig that came
// from a cluster. A new kubeconfig field that does either needs a line here too.
util::Status checkRestricted(const KubeCluster& c, const KubeUser& u, std::string_view cname,
                             std::string_view uname) {
  std::string co = "cluster " + util::GoQuote(cname);
  std::string uo = "user " + util::GoQuote(uname);
  if (!c.certificateAuthority.empty()) return refuse(co, "the file path certificate-authority");
  if (u.exec) return refuse(uo, "an exec credential plugin");
  if (u.authProvider) return refuse(uo, "an auth-provider plugin");
  if (!u.clientCertificate.empty()) return refuse(uo, "the file path client-certificate");
  if (!u.clientKey.empty()) return refuse(uo, "the file path client-key");
  if (!u.tokenFile.empty()) return refuse(uo, "the file path tokenFile");
  return {};
}

// The legacy auth-provider plugins other than oidc, refused as kubectl
// refuses them.
util::Status refuseAuthProvider(const AuthProviderConfig& ap) {
  if (ap.name == "gcp") {
    return util::Failf(
        "The gcp auth plugin has been removed.\nPlease use the \"gke-gcloud-auth-plugin\" "
        "kubectl/client-go credential plugin instead.\nSee "
        "https://cloud.google.com/blog/products/containers-kubernetes/kubectl-auth-changes-in-gke "
        "for further details");
  }
  if (ap.name == "azure") {
    return util::Failf(
        "The azure auth plugin has been removed.\nPlease use the "
        "https://github.com/Azure/kubelogin kubectl/client-go credential plugin instead.\nSee "
        "https://kubernetes.io/docs/reference/access-authn-authz/authentication/"
        "#client-go-credential-plugins for further details");
  }
  return util::Failf("no Auth Provider found for name {}", util::GoQuote(ap.name));
}

}  // namespace

util::Result<RESTConfig> RESTConfigFromKubeconfig(const Kubeconfig& cfg, std::string_view context,
                                                  KubeconfigTrust trust) {
  auto ctx = cfg.Context(context);
  if (!ctx) return util::Fail(ctx.error());
  std::string ctxName(context.empty() ? std::string_view(cfg.currentContext) : context);
  if (ctx->cluster.empty())
    return util::Failf("context {} names no cluster", util::GoQuote(ctxName));
  auto cluster = cfg.Cluster(ctx->cluster);
  if (!cluster) return util::Fail(cluster.error());
  // A context may name no user: the settings then carry no credentials, and the user checks below
  // pass on empty fields.
  KubeUser user;
  if (!ctx->user.empty()) {
    auto u = cfg.User(ctx->user);
    if (!u) return util::Fail(u.error());
    user = std::move(*u);
  }
  // This must stay ahead of the dataOrFile calls and the tokenFile read, which open whatever path
  // they are given.
  if (trust == KubeconfigTrust::kFromCluster) {
    if (auto st = checkRestricted(*cluster, user, ctx->cluster, ctx->user); !st) {
      return util::Fail(st.error());
    }
  }

  // The rate limit and the timeouts are left at the defaults of RESTConfig; a caller that wants
  // others sets them afterwards.
  RESTConfig rc;
  std::string cOwner = "cluster " + util::GoQuote(ctx->cluster);
  std::string uOwner = "user " + util::GoQuote(ctx->user);
  if (cluster->server.empty()) return util::Failf("no server found for {}", cOwner);
  rc.server = cluster->server;
  rc.host = cluster->server;
  while (!rc.host.empty() && rc.host.back() == '/') rc.host.pop_back();
  if (!rc.host.starts_with("https://") && !rc.host.starts_with("http://")) {
    if (rc.host.find("://") != std::string::npos) {
      return util::Failf("server {} of {} is not an http or https URL",
                         util::GoQuote(util::RedactedURL(rc.host)), cOwner);
    }
    rc.host = "https://" + rc.host;
  }
  rc.insecure = cluster->insecureSkipTLSVerify;
  rc.tlsServerName = cluster->tlsServerName;
  rc.proxyURL = cluster->proxyURL;
  if (!rc.proxyURL.empty()) {
    if (auto st = CheckProxyURL(rc.proxyURL); !st) {
      return util::Fail(util::Wrapf(st.error(), "invalid 'proxy-url' {} for cluster {}",
                                    util::GoQuote(util::RedactedURL(rc.proxyURL)),
                                    util::GoQuote(ctx->cluster)));
    }
  }
  // Both forms given is a mistake kubectl refuses rather than guess at.
  if (!cluster->certificateAuthorityData.empty() && !cluster->certificateAuthority.empty()) {
    return util::Failf(
        "certificate-authority-data and certificate-authority are both specified for {}. "
        "certificate-authority-data will override.",
        ctx->cluster);
  }
  if (!user.clientCertificateData.empty() && !user.clientCertificate.empty()) {
    return util::Failf(
        "client-cert-data and client-cert are both specified for {}. client-cert-data will "
        "override.",
        ctx->user);
  }
  if (!user.clientKeyData.empty() && !user.clientKey.empty()) {
    return util::Failf(
        "client-key-data and client-key are both specified for {}; client-key-data will override",
        ctx->user);
  }
  // At most one form is set by now, so the precedence inside dataOrFile does not decide anything
  // here.
  auto ca = dataOrFile(cluster->certificateAuthorityData, cluster->certificateAuthority,
                       "certificate-authority", cOwner);
  if (!ca) return util::Fail(ca.error());
  rc.caData = std::move(*ca);
  if (rc.insecure && !rc.caData.empty()) {
    return util::Failf(
        "{} sets both insecure-skip-tls-verify and a certificate authority; use only one", cOwner);
  }

  auto cert =
      dataOrFile(user.clientCertificateData, user.clientCertificate, "client-certificate", uOwner);
  if (!cert) return util::Fail(cert.error());
  auto key = dataOrFile(user.clientKeyData, user.clientKey, "client-key", uOwner);
  if (!key) return util::Fail(key.error());
  // Checking the key here lets a bad one fail before any connection, with its source in the
  // message: where names the file or the inline field, not the key's content.
  if (!key->empty()) {
    std::string where = user.clientKeyData.empty()
                            ? "the client-key " + util::GoQuote(user.clientKey) + " of " + uOwner
                            : "the client-key-data of " + uOwner;
    if (auto st = CheckClientKey(*key, where); !st) return util::Fail(st.error());
  }
  rc.certData = std::move(*cert);
  rc.keyData = std::move(*key);
  // The two tests differ just when one half is given: a certificate without a key, or a key
  // without a certificate.
  if (rc.certData.empty() != rc.keyData.empty()) {
    return util::Failf("{} must give both a client certificate and a client key, or neither",
                       uOwner);
  }
  // A readable token file wins over an inline token; an inline token stands
  // in when the file cannot be read, as in the Go client.
  rc.bearerToken = user.token;
  if (!user.tokenFile.empty()) {
    auto t = util::ReadFile(user.tokenFile);
    // Trimmed because a token file often ends in a newline, which ValidHeaderValue would refuse
    // further down. A file of nothing but white space is treated like an unreadable one: the
    // inline token stands in, and without one it is an error.
    if (t && !util::TrimSpace(*t).empty()) {
      rc.bearerToken = util::TrimSpace(*t);
    } else if (rc.bearerToken.empty()) {
      if (!t) return util::Fail(util::Wrapf(t.error(), "unable to read tokenFile for {}", uOwner));
      return util::Failf("the tokenFile of {} is empty", uOwner);
    }
  }
  rc.username = user.username;
  rc.password = user.password;
  rc.impersonate = user.impersonate;
  // Without this check ImpersonationHeaders would emit an Impersonate-User with an empty value.
  if (rc.impersonate.user.empty() && !rc.impersonate.Empty()) {
    return util::Failf("requesting uid, groups or user-extra for {} without impersonating a user",
                       ctx->user);
  }
  // A value that cannot travel in a header (a CR or LF would start another
  // one) is refused before any request; the value is never shown.
  std::vector<HeaderField> fields = ImpersonationHeaders(rc.impersonate);
  // The token may come from a file, so it is checked in the form it is sent in, together with the
  // impersonation values.
  if (!rc.bearerToken.empty()) fields.emplace_back("Authorization", "Bearer " + rc.bearerToken);
  for (const auto& [name, value] : fields) {
    if (!ValidHeaderValue(value)) {
      return util::Failf("{}: invalid header field value for {}", uOwner, util::GoQuote(name));
    }
  }

  // This looks at user.token rather than rc.bearerToken, so a tokenFile next to a username passes
  // here and is caught by the check after it. A client certificate is not counted and may
  // accompany either method.
  std::vector<std::string> methods;
  if (!user.token.empty()) methods.push_back("token");
  if (!rc.username.empty() || !rc.password.empty()) methods.push_back("basicAuth");
  if (methods.size() > 1) {
    return util::Failf(
        "more than one authentication method found for {}; found [{}], only one is "
        "allowed",
        ctx->user, util::Join(methods, " "));
  }
  if (!rc.bearerToken.empty() && (!rc.username.empty() || !rc.password.empty())) {
    return util::Failf("username/password or bearer token may be set, but not both");
  }
  if (user.exec && user.authProvider) {
    return util::Failf("authProvider cannot be provided in combination with an exec plugin for {}",
                       ctx->user);
  }
  // A token, a password or a client certificate makes the exec plugin and
  // the auth-provider unnecessary: they are not run.
  bool haveCredential = !rc.bearerToken.empty() || !rc.username.empty() || !rc.password.empty() ||
                        !rc.certData.empty();
  if (user.authProvider) {
    // The provider's settings are checked even when another credential wins.
    if (user.authProvider->name != "oidc") {
      return util::Fail(refuseAuthProvider(*user.authProvider).error());
    }
    auto oidc = OIDCConfigFromAuthProvider(user.authProvider->config);
    if (!oidc) return util::Fail(oidc.error());
    if (!haveCredential) {
      // The provider is told which user it serves and, when userFiles has an entry for that user,
      // which file goes with it.
      oidc->user = ctx->user;
      if (auto f = cfg.userFiles.find(ctx->user); f != cfg.userFiles.end()) {
        oidc->kubeconfigFile = f->second;
      }
      rc.oidc = std::make_shared<OIDCProvider>(std::move(*oidc));
    }
  }
  if (user.exec) {
    // Checked even when another credential wins, as kubectl checks it.
    const std::string& mode = user.exec->interactiveMode;
    if (!mode.empty() && mode != "Never" && mode != "IfAvailable" && mode != "Always") {
      return util::Failf("invalid interactiveMode for {}: {}", ctx->user, util::GoQuote(mode));
    }
  }
  // The remaining exec checks apply only when the plugin will be used, so a user with a token may
  // carry an incomplete exec section.
  if (user.exec && !haveCredential) {
    const ExecConfig& x = *user.exec;
    if (x.command.empty()) return util::Failf("{}: exec command must be set", uOwner);
    if (x.apiVersion != "client.authentication.k8s.io/v1" &&
        x.apiVersion != "client.authentication.k8s.io/v1beta1") {
      return util::Failf("{}: exec plugin apiVersion {} is not supported", uOwner,
                         util::GoQuote(x.apiVersion));
    }
    // v1 demands an interactiveMode, while v1beta1 may leave it empty.
    if (x.apiVersion == "client.authentication.k8s.io/v1" && x.interactiveMode.empty()) {
      return util::Failf("{}: exec interactiveMode must be set for apiVersion {}", uOwner,
                         x.apiVersion);
    }
    rc.exec = x;
    rc.execClusterConfig = cluster->execExtension;
    // Built last, since the cluster info takes the final TLS and proxy settings. caData holds the
    // loaded content here, whether it came inline or from a file. Copies of the RESTConfig share
    // this one provider.
    rc.execProvider = std::make_shared<ExecCredentialProvider>(
        x, ExecClusterInfo{rc.server, rc.tlsServerName, rc.insecure, rc.caData, rc.proxyURL,
                           rc.execClusterConfig});
  }
  return rc;
}

}  // namespace drel::kube
