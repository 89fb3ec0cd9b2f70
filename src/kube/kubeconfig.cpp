/*
 * Turns kubeconfig YAML into maps of named JSON bodies and, on request, into typed clusters, users
 * and contexts. Parsing checks the outline (lists, names, mappings); the fields inside a body are
 * checked when Context, Cluster or User reads that entry, so a malformed user goes unnoticed until
 * it is asked for. LoadKubeconfigFile also makes paths absolute and records each user's file, and
 * LoadingRules::Load merges such files with earlier ones winning. ClientConfig sits on top: it
 * remembers the source and the context meant, and Namespace loads the configuration anew on each
 * call.
 */
#include "kube/kubeconfig.h"

#include <cstdlib>
#include <filesystem>
#include <set>

#include "kube/document_errors.h"
#include "util/file.h"
#include "util/strings.h"
#include "util/yaml.h"
#include "util/yaml_write.h"

namespace drel::kube {
namespace {

using util::Json;

// Absent, null and empty all come back as an empty string, so callers can't tell them apart. A
// value of another type, such as a number, is an error that names the key but not the value, which
// may be a password or token.
util::Result<std::string> stringField(const Json& obj, std::string_view key,
                                      std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return util::Failf("{}: {} must be a string", where, key);
  return it->get<std::string>();
}

// Absent or null counts as false. The string "true" is refused rather than converted, so a quoted
// insecure-skip-tls-verify is reported instead of being read as false.
util::Result<bool> boolField(const Json& obj, std::string_view key, std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return false;
  if (!it->is_boolean()) return util::Failf("{}: {} must be true or false", where, key);
  return it->get<bool>();
}

// Reads one of the named lists (clusters, users, contexts): entries of the
// form {name: ..., <body>: {...}}. A name given twice is refused, as kubectl
// refuses it; the message names the entry but not its body (a user's body
// holds credentials).
util::Status readNamedList(const Json& root, std::string_view list, std::string_view body,
                           std::map<std::string, Json>& out) {
  auto it = root.find(list);
  if (it == root.end() || it->is_null()) return {};
  if (!it->is_array()) return util::Failf("{} must be a list", list);
  for (const Json& entry : *it) {
    if (!entry.is_object()) return util::Failf("every entry of {} must be a mapping", list);
    auto name = stringField(entry, "name", list);
    if (!name) return util::Fail(name.error());
    if (name->empty()) return util::Failf("an entry of {} has no name", list);
    // A missing or null body becomes an empty mapping. Every body stored here is therefore an
    // object, which the find calls in resolveLocalPaths, Context, Cluster and User rely on.
    Json b = Json::object();
    if (auto bi = entry.find(body); bi != entry.end() && !bi->is_null()) {
      if (!bi->is_object()) return util::Failf("{} {}: {} must be a mapping", list, *name, body);
      b = *bi;
    }
    // emplace keeps the first entry and returns false for a repeated name; that flag is the whole
    // duplicate check.
    if (!out.emplace(*name, std::move(b)).second) {
      return util::Failf("duplicate name {} in {}", util::GoQuote(*name), list);
    }
  }
  return {};
}

// The reverse of readNamedList, for Serialize. The map iterates in key order, so entries come out
// sorted by name whatever their order in the file.
Json namedList(const std::map<std::string, Json>& entries, std::string_view body) {
  Json list = Json::array();
  for (const auto& [name, b] : entries) {
    list.push_back(Json{{"name", name}, {std::string(body), b}});
  }
  return list;
}

// An empty path stays empty, meaning "not set", instead of turning into the directory itself. With
// dir /home/u/.kube, certs/ca.crt becomes /home/u/.kube/certs/ca.crt and ../pki/ca.crt becomes
// /home/u/pki/ca.crt. The normalization is purely textual and follows no symbolic links.
std::string resolvePath(const std::string& p, const std::string& dir) {
  if (p.empty() || p.front() == '/') return p;
  return (std::filesystem::path(dir) / p).lexically_normal().string();
}

// Rewrites the value in place if it is a string. Another type is left as it is, for Cluster or
// User to report when the entry is read.
void resolveField(Json& body, std::string_view key, const std::string& dir) {
  auto it = body.find(key);
  if (it != body.end() && it->is_string()) *it = resolvePath(it->get<std::string>(), dir);
}

// Works on the JSON bodies, so both the typed views and Serialize see the absolute paths. It has
// to run per file, before LoadingRules::Load merges: afterwards nothing tells which directory a
// cluster's relative path belonged to.
void resolveLocalPaths(Kubeconfig& cfg, const std::string& dir) {
  for (auto& [_, c] : cfg.clusters) resolveField(c, "certificate-authority", dir);
  for (auto& [_, u] : cfg.users) {
    resolveField(u, "client-certificate", dir);
    resolveField(u, "client-key", dir);
    resolveField(u, "tokenFile", dir);
    // A bare command name is looked up in PATH; one with a directory part is
    // relative to the kubeconfig, as kubectl does it.
    if (auto e = u.find("exec"); e != u.end() && e->is_object()) {
      auto cmd = e->find("command");
      if (cmd != e->end() && cmd->is_string()) {
        std::string c = cmd->get<std::string>();
        if (c.find('/') != std::string::npos) *cmd = resolvePath(c, dir);
      }
    }
  }
}

// Absent or null gives an empty list, and one element that isn't a string fails the whole list.
util::Result<std::vector<std::string>> stringList(const Json& obj, std::string_view key,
                                                  std::string_view where) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return out;
  if (!it->is_array()) return util::Failf("{}: {} must be a list of strings", where, key);
  for (const Json& v : *it) {
    if (!v.is_string()) return util::Failf("{}: {} must be a list of strings", where, key);
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Every part is optional; with none of the keys set the result is Empty(). A wrong type fails the
// whole User lookup rather than dropping part of the identity to act as.
util::Result<Impersonation> parseImpersonation(const Json& body, std::string_view where) {
  Impersonation im;
  auto user = stringField(body, "as", where);
  if (!user) return util::Fail(user.error());
  auto uid = stringField(body, "as-uid", where);
  if (!uid) return util::Fail(uid.error());
  auto groups = stringList(body, "as-groups", where);
  if (!groups) return util::Fail(groups.error());
  im.user = std::move(*user);
  im.uid = std::move(*uid);
  im.groups = std::move(*groups);
  if (auto it = body.find("as-user-extra"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) {
      return util::Failf("{}: as-user-extra must be a mapping of lists of strings", where);
    }
    for (const auto& [k, v] : it->items()) {
      // Looks k up again in its own mapping so that stringList does the type check. A key scopes
      // with the list a, b becomes extra["scopes"] = {a, b}, a null value becomes an empty list,
      // and a plain string is an error.
      auto values = stringList(*it, k, where);
      if (!values) {
        return util::Failf("{}: as-user-extra must be a mapping of lists of strings", where);
      }
      im.extra[k] = std::move(*values);
    }
  }
  return im;
}

// Checks types, not meaning: an empty command or an unfamiliar interactiveMode comes back as
// written.
util::Result<ExecConfig> parseExec(const Json& e, std::string_view where) {
  if (!e.is_object()) return util::Failf("{}: exec must be a mapping", where);
  ExecConfig x;
  // Reads one string key of the exec mapping into dst, which is left untouched on error.
  auto s = [&](std::string_view key, std::string& dst) -> util::Status {
    auto r = stringField(e, key, where);
    if (!r) return util::Fail(r.error());
    dst = *r;
    return {};
  };
  // Pairs each key with the field it fills. The first pair spells out its type because the element
  // type of the list is deduced from it; the bare braces after it can't supply one.
  for (auto [k, d] : {std::pair<std::string_view, std::string*>{"apiVersion", &x.apiVersion},
                      {"command", &x.command},
                      {"installHint", &x.installHint},
                      {"interactiveMode", &x.interactiveMode}}) {
    if (auto st = s(k, *d); !st) return util::Fail(st.error());
  }
  auto pci = boolField(e, "provideClusterInfo", where);
  if (!pci) return util::Fail(pci.error());
  x.provideClusterInfo = *pci;
  if (auto a = e.find("args"); a != e.end() && !a->is_null()) {
    if (!a->is_array()) return util::Failf("{}: exec args must be a list", where);
    for (const Json& v : *a) {
      if (!v.is_string()) return util::Failf("{}: exec args must be strings", where);
      x.args.push_back(v.get<std::string>());
    }
  }
  if (auto en = e.find("env"); en != e.end() && !en->is_null()) {
    if (!en->is_array()) return util::Failf("{}: exec env must be a list", where);
    for (const Json& v : *en) {
      if (!v.is_object()) return util::Failf("{}: exec env entries must be mappings", where);
      auto n = stringField(v, "name", where);
      // An entry without a value yields an empty value, so a variable can be set to nothing.
      auto val = stringField(v, "value", where);
      if (!n) return util::Fail(n.error());
      if (!val) return util::Fail(val.error());
      x.env.push_back({*n, *val});
    }
  }
  return x;
}

}  // namespace

// Fails on the first problem found and never returns a partly filled configuration. Paths are not
// touched, since bare text has no directory to resolve them against, and userFiles stays empty.
util::Result<Kubeconfig> Kubeconfig::Parse(std::string_view data) {
  auto root = util::YAMLToJSON(data);
  // A kubeconfig holds credentials: the parser's words about the input stay out.
  if (!root) return util::Fail(YAMLErrorWithoutInput(root.error()));
  Kubeconfig cfg;
  if (root->is_null()) return cfg;  // an empty file is an empty configuration
  if (!root->is_object()) return util::Failf("a kubeconfig must be a mapping");
  if (auto st = readNamedList(*root, "clusters", "cluster", cfg.clusters); !st) {
    return util::Fail(st.error());
  }
  if (auto st = readNamedList(*root, "users", "user", cfg.users); !st) {
    return util::Fail(st.error());
  }
  if (auto st = readNamedList(*root, "contexts", "context", cfg.contexts); !st) {
    return util::Fail(st.error());
  }
  auto cur = stringField(*root, "current-context", "kubeconfig");
  if (!cur) return util::Fail(cur.error());
  cfg.currentContext = *cur;
  return cfg;
}

// Bodies are written as held, so a configuration that came through LoadKubeconfigFile is written
// with absolute paths. userFiles is bookkeeping and isn't written.
std::string Kubeconfig::Serialize() const {
  Json root = Json::object();
  root["apiVersion"] = "v1";
  root["kind"] = "Config";
  root["clusters"] = namedList(clusters, "cluster");
  root["users"] = namedList(users, "user");
  root["contexts"] = namedList(contexts, "context");
  root["current-context"] = currentContext;
  return util::MarshalYAML(root, util::YAMLWriteOptions{.indent = 2});
}

util::Result<KubeContext> Kubeconfig::Context(std::string_view name) const {
  // The explicit string_view keeps both branches the same type; n then owns a copy used for the
  // lookup and the messages.
  std::string n(name.empty() ? std::string_view(currentContext) : name);
  if (n.empty())
    return util::Failf("no context is selected and the kubeconfig has no current-context");
  // Names are matched exactly, including case. The cluster and user named by the context are not
  // looked up here, so they may not exist.
  auto it = contexts.find(n);
  if (it == contexts.end())
    return util::Failf("context was not found for specified context: {}", n);
  std::string where = "context " + n;
  KubeContext c;
  for (auto [k, d] : {std::pair<std::string_view, std::string*>{"cluster", &c.cluster},
                      {"user", &c.user},
                      {"namespace", &c.namespace_}}) {
    auto r = stringField(it->second, k, where);
    if (!r) return util::Fail(r.error());
    *d = *r;
  }
  return c;
}

// Unlike Context, an empty name has no fallback and is simply not found, because readNamedList
// admits no empty names.
util::Result<KubeCluster> Kubeconfig::Cluster(std::string_view name) const {
  auto it = clusters.find(std::string(name));
  if (it == clusters.end())
    return util::Failf("cluster {} does not exist in the kubeconfig", util::GoQuote(name));
  std::string where = "cluster " + std::string(name);
  KubeCluster c;
  for (auto [k, d] : {std::pair<std::string_view, std::string*>{"server", &c.server},
                      {"certificate-authority", &c.certificateAuthority},
                      {"certificate-authority-data", &c.certificateAuthorityData},
                      {"tls-server-name", &c.tlsServerName},
                      {"proxy-url", &c.proxyURL}}) {
    auto r = stringField(it->second, k, where);
    if (!r) return util::Fail(r.error());
    *d = *r;
  }
  auto insecure = boolField(it->second, "insecure-skip-tls-verify", where);
  if (!insecure) return util::Fail(insecure.error());
  c.insecureSkipTLSVerify = *insecure;
  // Extensions are optional extras: anything but a list is ignored here, not reported as an error.
  if (auto ex = it->second.find("extensions"); ex != it->second.end() && ex->is_array()) {
    for (const Json& e : *ex) {
      // The name is fetched as Json, so an entry whose name is missing or not a string just fails
      // to match.
      if (e.is_object() && e.value("name", Json()) == "client.authentication.k8s.io/exec") {
        // The first match wins. If the entry has no extension key, execExtension is set but holds
        // null, which differs from not being set at all.
        c.execExtension = e.value("extension", Json());
        break;
      }
    }
  }
  return c;
}

// Returns every credential the entry carries, side by side, without choosing between them: a user
// may have a token, a tokenFile and an exec plugin at once. The *Data fields stay base64 and
// tokenFile isn't opened.
util::Result<KubeUser> Kubeconfig::User(std::string_view name) const {
  auto it = users.find(std::string(name));
  if (it == users.end())
    return util::Failf("user {} does not exist in the kubeconfig", util::GoQuote(name));
  std::string where = "user " + std::string(name);
  KubeUser u;
  for (auto [k, d] :
       {std::pair<std::string_view, std::string*>{"client-certificate", &u.clientCertificate},
        {"client-certificate-data", &u.clientCertificateData},
        {"client-key", &u.clientKey},
        {"client-key-data", &u.clientKeyData},
        {"token", &u.token},
        {"tokenFile", &u.tokenFile},
        {"username", &u.username},
        {"password", &u.password}}) {
    auto r = stringField(it->second, k, where);
    if (!r) return util::Fail(r.error());
    *d = *r;
  }
  // A null exec counts as absent and leaves u.exec unset. An empty mapping does set it, with empty
  // fields.
  if (auto e = it->second.find("exec"); e != it->second.end() && !e->is_null()) {
    auto x = parseExec(*e, where);
    if (!x) return util::Fail(x.error());
    u.exec = std::move(*x);
  }
  if (auto a = it->second.find("auth-provider"); a != it->second.end() && !a->is_null()) {
    if (!a->is_object()) return util::Failf("{}: auth-provider must be a mapping", where);
    AuthProviderConfig ap;
    auto n = stringField(*a, "name", where);
    if (!n) return util::Fail(n.error());
    ap.name = *n;
    if (auto cf = a->find("config"); cf != a->end() && !cf->is_null()) {
      if (!cf->is_object()) return util::Failf("{}: auth-provider config must be a mapping", where);
      for (const auto& [k, v] : cf->items()) {
        // The message names the key k but not its value, since this map can hold tokens.
        if (!v.is_string())
          return util::Failf("{}: auth-provider config {} must be a string", where, k);
        ap.config[k] = v.get<std::string>();
      }
    }
    u.authProvider = std::move(ap);
  }
  auto im = parseImpersonation(it->second, where);
  if (!im) return util::Fail(im.error());
  u.impersonate = std::move(*im);
  return u;
}

// Parse errors are wrapped with the path; read errors are passed on as util::ReadFile worded them.
util::Result<Kubeconfig> LoadKubeconfigFile(const std::string& path) {
  auto data = util::ReadFile(path);
  if (!data) return util::Fail(data.error());
  auto cfg = Kubeconfig::Parse(*data);
  if (!cfg)
    return util::Fail(
        util::Wrapf(cfg.error(), "error loading config file {}", util::GoQuote(path)));
  std::error_code ec;
  // The error_code overload keeps a failure to find the working directory from throwing; the path
  // is then used as given. For the path config read in /srv, the parent is /srv, so ca.crt
  // resolves to /srv/ca.crt.
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  resolveLocalPaths(*cfg, (ec ? std::filesystem::path(path) : abs).parent_path().string());
  // Stores the path as the caller gave it, not the absolute form.
  for (const auto& [name, _] : cfg->users) cfg->userFiles[name] = path;
  return cfg;
}

// Reads the environment once, at the time of the call. The returned precedence is never empty.
LoadingRules LoadingRules::Default() {
  LoadingRules r;
  const char* env = std::getenv("KUBECONFIG");
  if (env != nullptr && *env != '\0') {
    std::set<std::string> seen;
    for (const std::string& p : util::Split(env, ":")) {
      // Drops empty items and repeats while keeping the order: /a::/b:/a gives /a, /b.
      if (!p.empty() && seen.insert(p).second) r.precedence.push_back(p);
    }
  }
  // Also reached when KUBECONFIG holds nothing but separators, as in ":".
  if (r.precedence.empty()) {
    r.precedence.push_back(util::JoinPath(util::JoinPath(util::HomeDir(), ".kube"), "config"));
  }
  return r;
}

// When none of the files exists the result is an empty configuration, not an error. A file that
// exists but can't be read or parsed fails the whole load.
util::Result<Kubeconfig> LoadingRules::Load() const {
  Kubeconfig merged;
  for (const std::string& p : precedence) {
    if (!util::PathExists(p)) continue;
    auto cfg = LoadKubeconfigFile(p);
    if (!cfg) return util::Fail(cfg.error());
    // map::merge moves over just the entries whose names are still free. If the first file has
    // user dev and the second dev and ops, dev comes from the first and ops from the second. Whole
    // entries win; their fields are never mixed.
    merged.clusters.merge(cfg->clusters);
    merged.users.merge(cfg->users);
    // Has the same keys as users in each file, so the same merge keeps every user paired with the
    // file its entry came from.
    merged.userFiles.merge(cfg->userFiles);
    merged.contexts.merge(cfg->contexts);
    if (merged.currentContext.empty()) merged.currentContext = cfg->currentContext;
  }
  return merged;
}

std::string LoadingRules::DefaultFilename() const {
  for (const std::string& p : precedence) {
    if (util::PathExists(p)) return p;
  }
  return precedence.empty() ? std::string() : precedence.front();
}

// The KUBECONFIG search list is fixed here, while the files are read on each Load. With an empty
// path, path_ is just the name used in errors and Load goes by rules_.
ClientConfig ClientConfig::ForPath(const std::string& path, std::string context) {
  ClientConfig cc;
  cc.context_ = std::move(context);
  if (path.empty()) {
    cc.rules_ = LoadingRules::Default();
    cc.path_ = cc.rules_->DefaultFilename();
  } else {
    cc.path_ = path;
  }
  return cc;
}

// Leaves path_ empty, so errors from Context quote an empty file name.
ClientConfig ClientConfig::ForConfig(Kubeconfig config, std::string context) {
  ClientConfig cc;
  cc.context_ = std::move(context);
  cc.fromCluster_ = std::move(config);
  return cc;
}

util::Result<Kubeconfig> ClientConfig::Load() const {
  // The order matters: ForPath sets path_ as well as rules_, so testing rules_ before falling back
  // to path_ is what makes a search merge all its files instead of loading one.
  if (fromCluster_) return *fromCluster_;
  if (rules_) return rules_->Load();
  return LoadKubeconfigFile(path_);
}

util::Result<KubeContext> ClientConfig::Context(const Kubeconfig& cfg) const {
  const std::string& name = context_.empty() ? cfg.currentContext : context_;
  // Checked before cfg.Context so that a missing context gets its own message and any later
  // failure means a malformed entry. With no context given and no current-context, name is empty
  // and ends up here too.
  if (!cfg.contexts.contains(name)) {
    return util::Failf("failed to get context {} from {}", util::GoQuote(name),
                       util::GoQuote(path_));
  }
  auto ctx = cfg.Context(name);
  if (!ctx) return util::Fail(util::Wrap(ctx.error(), "failed to load Kubeconfig"));
  return ctx;
}

util::Result<std::string> ClientConfig::Namespace() const {
  auto cfg = Load();
  if (!cfg) return util::Fail(util::Wrap(cfg.error(), "failed to load Kubeconfig"));
  auto ctx = Context(*cfg);
  // Passed on without another prefix, because ClientConfig::Context has already worded the error.
  if (!ctx) return util::Fail(std::move(ctx.error()));
  return ctx->namespace_.empty() ? std::string("default") : ctx->namespace_;
}

util::Result<std::string> GetClusterNameFromKubeconfigAndContext(const std::string& path,
                                                                 const std::string& context) {
  const ClientConfig cc = ClientConfig::ForPath(path, context);
  auto cfg = cc.Load();
  if (!cfg) {
    return util::Fail(
        util::Wrapf(cfg.error(), "failed to load kubeconfig file from {}", util::GoQuote(path)));
  }
  // A missing context, a malformed one and one without a cluster all end in the message below; the
  // context's own error is dropped. The name is returned without checking that such a cluster
  // entry exists.
  if (auto ctx = cc.Context(*cfg); ctx && !ctx->cluster.empty()) return ctx->cluster;
  return util::Failf("unable to find cluster name from kubeconfig file: {}", util::GoQuote(path));
}

}  // namespace drel::kube
