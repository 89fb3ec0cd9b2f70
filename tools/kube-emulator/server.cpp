#include "server.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "proto.h"
#include "selector.h"
#include "table.h"
#include "util/base64.h"
#include "util/file.h"
#include "util/strings.h"
#include "util/yaml.h"

namespace drel::emulator {

Json Fault::ToJson() const {
  Json j{{"verb", verb},       {"resource", resource}, {"namespace", namespace_},
         {"name", name},       {"count", remaining},   {"action", action},
         {"code", code},       {"reason", reason},     {"message", message},
         {"webhook", webhook}, {"body", body},         {"delayMs", delayMs}};
  j["retryAfter"] = retryAfter;
  return j;
}

struct Server::Target {
  TypePtr type;
  std::string ns;
  std::string name;
  std::string subresource;
};

namespace {

void SendJSON(httplib::Response& res, int code, const Json& body) {
  res.status = code;
  res.set_content(util::MarshalJSON(body) + "\n", "application/json");
}

void SendError(httplib::Response& res, const APIError& e) { SendJSON(res, e.code, e.ToStatus()); }

// A list as SendJSON would write it with each item presented, written one
// item at a time: a list of thousands of objects is never copied whole, and
// custom resources are written with sorted keys rather than sorted copies.
std::string ListJSON(const ResourceType& t, const Json& list) {
  std::string out = "{";
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (out.size() > 1) out += ',';
    out += util::MarshalJSON(it.key());
    out += ':';
    if (it.key() != "items" || !it->is_array()) {
      out += util::MarshalJSON(*it);
      continue;
    }
    out += '[';
    bool first = true;
    for (const Json& item : *it) {
      if (!first) out += ',';
      first = false;
      if (!t.builtin) {
        out += util::MarshalJSON(
            item, util::JSONOptions{.indent = "", .escapeHTML = true, .sortKeys = true});
        continue;
      }
      Json presented = Store::Present(t, item);
      presented.erase("kind");
      presented.erase("apiVersion");
      out += util::MarshalJSON(presented);
    }
    out += ']';
  }
  out += "}\n";
  return out;
}

std::string Param(const httplib::Request& req, const char* key) {
  return req.has_param(key) ? req.get_param_value(key) : "";
}

// Every value of a repeated query parameter.
std::vector<std::string> Params(const httplib::Request& req, const char* key) {
  std::vector<std::string> out;
  for (size_t i = 0; i < req.get_param_value_count(key); i++) {
    out.push_back(req.get_param_value(key, i));
  }
  return out;
}

// A boolean as Go's strconv.ParseBool reads it.
std::optional<bool> ParseBool(const std::string& s) {
  static const std::set<std::string> yes{"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string> no{"0", "f", "F", "FALSE", "false", "False"};
  if (yes.contains(s)) return true;
  if (no.contains(s)) return false;
  return std::nullopt;
}

bool BoolParam(const httplib::Request& req, const char* key) {
  return ParseBool(Param(req, key)).value_or(false);
}

// The query parameters of a request decoded as the API server decodes its
// options: a malformed boolean or number is a 400.
std::optional<APIError> BadParams(const httplib::Request& req) {
  for (const char* key : {"watch", "allowWatchBookmarks", "force", "orphanDependents",
                          "sendInitialEvents", "pretty"}) {
    if (req.has_param(key) && !ParseBool(Param(req, key))) {
      return errors::BadRequest("strconv.ParseBool: parsing " + util::GoQuote(Param(req, key)) +
                                ": invalid syntax");
    }
  }
  for (const char* key : {"limit", "timeoutSeconds", "gracePeriodSeconds"}) {
    if (!req.has_param(key)) continue;
    std::string v = Param(req, key);
    char* end = nullptr;
    errno = 0;
    (void)std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno != 0) {
      return errors::BadRequest("strconv.ParseInt: parsing " + util::GoQuote(v) +
                                ": invalid syntax");
    }
  }
  return std::nullopt;
}

// "All" is the one dry-run mode; options names the verb's options kind.
std::optional<APIError> BadDryRun(const std::vector<std::string>& values,
                                  const std::string& options) {
  for (const auto& v : values) {
    if (v == "All") continue;
    std::vector<std::string> quoted;
    for (const auto& x : values) quoted.push_back(util::GoQuote(x));
    ResourceType meta;
    meta.group = "meta.k8s.io";
    meta.kind = options;
    return errors::Invalid(meta, "",
                           {{"FieldValueNotSupported", "dryRun",
                             "Unsupported value: []string{" + util::Join(quoted, ", ") +
                                 "}: supported values: \"All\""}});
  }
  return std::nullopt;
}

bool WantsTable(const httplib::Request& req) {
  return req.get_header_value("Accept").find("as=Table") != std::string::npos;
}

std::string ContentHash(const std::string& text) {
  return util::ToUpper(std::to_string(std::hash<std::string>{}(text)));
}

Json Version() {
  return Json{{"major", "1"},
              {"minor", "32"},
              {"gitVersion", "v1.32.0"},
              {"gitCommit", "0000000000000000000000000000000000000000"},
              {"gitTreeState", "clean"},
              {"buildDate", "2026-01-01T00:00:00Z"},
              {"goVersion", "go1.23.4"},
              {"compiler", "gc"},
              {"platform", "linux/amd64"}};
}

Json Verbs(const ResourceType& t) {
  (void)t;
  return Json::array(
      {"create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"});
}

}  // namespace

Server::Server(ServerOptions options)
    : options_(std::move(options)),
      store_(registry_),
      controllers_(registry_, store_, options_.controllers) {}

Server::~Server() { Stop(); }

std::string Server::URL() const { return "https://127.0.0.1:" + std::to_string(port_); }

util::Status Server::WriteKubeconfig(const Credentials& c) {
  std::string ca = util::Base64Encode(c.caCert);
  std::string server = URL();
  std::string kc =
      "apiVersion: v1\n"
      "kind: Config\n"
      "clusters:\n"
      "- name: emulator\n"
      "  cluster:\n"
      "    server: " +
      server +
      "\n"
      "    certificate-authority-data: " +
      ca +
      "\n"
      "users:\n"
      "- name: emulator\n"
      "  user:\n"
      "    client-certificate-data: " +
      util::Base64Encode(c.clientCert) +
      "\n"
      "    client-key-data: " +
      util::Base64Encode(c.clientKey) +
      "\n"
      "- name: emulator-token\n"
      "  user:\n"
      "    token: " +
      c.token +
      "\n"
      "contexts:\n"
      "- name: emulator\n"
      "  context:\n"
      "    cluster: emulator\n"
      "    user: emulator\n"
      "- name: emulator-token\n"
      "  context:\n"
      "    cluster: emulator\n"
      "    user: emulator-token\n"
      "current-context: emulator\n";
  const std::string& d = options_.dir;
  for (auto [file, text] : std::initializer_list<std::pair<const char*, const std::string*>>{
           {"ca.crt", &c.caCert},
           {"client.crt", &c.clientCert},
           {"client.key", &c.clientKey},
           {"token", &c.token}}) {
    if (auto s = util::WriteFile(util::JoinPath(d, file), *text); !s) return s;
  }
  return util::WriteFile(util::JoinPath(d, "kubeconfig"), kc);
}

util::Status Server::Setup() {
  if (auto s = util::MkdirAll(options_.dir); !s) return s;
  for (const auto& path : options_.crds) {
    // Served like any CustomResourceDefinition: kubectl get crd lists them.
    auto crds = ReadCRDs(path);
    if (!crds) return util::Fail(util::Wrap(crds.error(), "loading CRDs from " + path));
    for (auto& crd : *crds) {
      if (auto s = store_.Seed(crd); !s) {
        return util::Fail(util::Wrap(s.error(), "loading CRDs from " + path));
      }
    }
  }
  for (const auto& path : options_.seeds) {
    auto text = util::ReadFile(path);
    if (!text) return util::Fail(text.error());
    auto docs = util::YAMLDocumentsToJSON(*text);
    if (!docs) return util::Fail(util::Wrap(docs.error(), path));
    for (auto& d : *docs) {
      if (d.is_null()) continue;
      std::vector<Json> objs;
      if (d.is_object() && d.value("kind", "").ends_with("List") && d.contains("items")) {
        for (const auto& i : d["items"]) objs.push_back(i);
      } else {
        objs.push_back(d);
      }
      for (auto& o : objs) {
        if (auto s = store_.Seed(o); !s) return util::Fail(util::Wrap(s.error(), path));
      }
    }
  }
  store_.Snapshot();
  controllers_.LearnDefaults();

  auto creds = MintCredentials();
  if (!creds) return util::Fail(creds.error());
  token_ = creds->token;

  BIO* certBio =
      BIO_new_mem_buf(creds->serverCert.data(), static_cast<int>(creds->serverCert.size()));
  X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  BIO_free(certBio);
  BIO* keyBio = BIO_new_mem_buf(creds->serverKey.data(), static_cast<int>(creds->serverKey.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  BIO* caBio = BIO_new_mem_buf(creds->caCert.data(), static_cast<int>(creds->caCert.size()));
  X509* caCert = PEM_read_bio_X509(caBio, nullptr, nullptr, nullptr);
  BIO_free(caBio);

  http_ = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
    SSL_CTX_use_certificate(&ctx, cert);
    SSL_CTX_use_PrivateKey(&ctx, key);
    X509_STORE* store = SSL_CTX_get_cert_store(&ctx);
    X509_STORE_add_cert(store, caCert);
    STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
    sk_X509_NAME_push(names, X509_NAME_dup(X509_get_subject_name(caCert)));
    SSL_CTX_set_client_CA_list(&ctx, names);
    // A client certificate is asked for but not required: bearer tokens work too.
    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    return true;
  });
  X509_free(cert);
  EVP_PKEY_free(key);
  X509_free(caCert);
  if (!http_->is_valid()) return util::Failf("setting up TLS failed");
  http_->new_task_queue = [] { return new httplib::ThreadPool(24); };
  http_->set_keep_alive_max_count(1000000);
  http_->set_keep_alive_timeout(60);
  http_->set_tcp_nodelay(true);
  http_->set_payload_max_length(64 << 20);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  http_->Get(".*", handler);
  http_->Post(".*", handler);
  http_->Put(".*", handler);
  http_->Patch(".*", handler);
  http_->Delete(".*", handler);
  http_->Options(".*", handler);

  if (options_.host != "127.0.0.1" && options_.host != "localhost" && options_.host != "::1") {
    return util::Failf("--listen must be a loopback address, got {}", options_.host);
  }
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(options_.host);
  } else {
    port_ = http_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
  }
  if (port_ <= 0) return util::Failf("cannot listen on {}:{}", options_.host, options_.port);
  return WriteKubeconfig(*creds);
}

void Server::Run() { http_->listen_after_bind(); }

void Server::Stop() {
  store_.Close();
  if (http_) http_->stop();
}

std::optional<std::string> Server::Authenticated(const httplib::Request& req) {
  if (req.ssl != nullptr) {
    X509* peer = SSL_get_peer_certificate(req.ssl);
    if (peer != nullptr) {
      X509_free(peer);
      if (SSL_get_verify_result(req.ssl) == X509_V_OK) return "emulator";
    }
  }
  std::string auth = req.get_header_value("Authorization");
  if (auth.size() <= 7 || auth.compare(0, 7, "Bearer ") != 0) return std::nullopt;
  std::string given = auth.substr(7);
  // Constant-time comparison with every accepted token.
  auto same = [&](const std::string& token) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < given.size(); i++) diff |= given[i] ^ token[i];
    return diff == 0;
  };
  std::optional<std::string> user;
  if (same(token_)) user = "emulator-token";
  std::lock_guard lock(mu_);
  for (const auto& [token, name] : tokens_) {
    if (same(token) && !user) user = name;
  }
  return user;
}

void Server::Handle(const httplib::Request& req, httplib::Response& res) {
  std::optional<std::string> user = Authenticated(req);
  if (!user) {
    SendError(res, {401, "Unauthorized", "Unauthorized", nullptr});
    return;
  }
  if (req.path.starts_with("/emulator/")) {
    if (!HandleControl(req, res)) SendError(res, errors::NotFoundPath());
    return;
  }
  std::string verb = util::ToLower(req.method);
  std::optional<Target> target;
  std::vector<std::string> seg = util::Split(req.path.substr(1), "/");
  if (!seg.empty() && seg.back().empty()) seg.pop_back();
  size_t base = 0;
  std::string group, version;
  if (seg.size() >= 3 && seg[0] == "api") {
    version = seg[1];
    base = 2;
  } else if (seg.size() >= 4 && seg[0] == "apis") {
    group = seg[1];
    version = seg[2];
    base = 3;
  }
  if (base > 0) {
    std::vector<std::string> rest(seg.begin() + base, seg.end());
    Target tg;
    if (rest.size() >= 3 && rest[0] == "namespaces" &&
        registry_.ByResource(group, version, rest[2]) != nullptr) {
      tg.ns = rest[1];
      rest.erase(rest.begin(), rest.begin() + 2);
    }
    tg.type = registry_.ByResource(group, version, rest[0]);
    if (rest.size() >= 2) tg.name = rest[1];
    if (rest.size() >= 3) tg.subresource = rest[2];
    if (tg.type && rest.size() <= 3) {
      if (!tg.type->namespaced && !tg.ns.empty()) tg.type = nullptr;
      if (tg.type) {
        target = tg;
        bool item = !tg.name.empty();
        if (req.method == "GET") {
          verb = item ? "get" : (BoolParam(req, "watch") ? "watch" : "list");
        } else if (req.method == "POST") {
          verb = "create";
        } else if (req.method == "PUT") {
          verb = "update";
        } else if (req.method == "PATCH") {
          verb = "patch";
        } else if (req.method == "DELETE") {
          verb = item ? "delete" : "deletecollection";
        }
      }
    }
  }
  {
    std::lock_guard lock(mu_);
    log_.push_back(Json{{"method", req.method},
                        {"verb", verb},
                        {"user", *user},
                        {"path", req.path},
                        {"query", req.target.find('?') == std::string::npos
                                      ? ""
                                      : req.target.substr(req.target.find('?') + 1)}});
  }
  auto finish = [&] {
    std::lock_guard lock(mu_);
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
      if ((*it)["path"] == req.path && !it->contains("code")) {
        (*it)["code"] = res.status;
        break;
      }
    }
  };
  if (ApplyFault(req, res, verb, target ? &*target : nullptr)) {
    finish();
    return;
  }
  if (target) {
    HandleResource(req, res, *target, verb);
  } else if (!HandleDiscovery(req, res)) {
    if (base > 0 || req.path.starts_with("/api")) {
      SendError(res, errors::NotFoundPath());
    } else {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
    }
  }
  finish();
}

bool Server::ApplyFault(const httplib::Request& req, httplib::Response& res,
                        const std::string& verb, const Target* target) {
  Fault f;
  {
    std::lock_guard lock(mu_);
    auto it = faults_.begin();
    for (; it != faults_.end(); ++it) {
      if (!it->verb.empty() && it->verb != verb) continue;
      std::string resource = target ? target->type->plural : "";
      if (target && !target->subresource.empty()) resource += "/" + target->subresource;
      if (!it->resource.empty() && it->resource != resource &&
          !(target && it->resource == target->type->plural + "." + target->type->group)) {
        continue;
      }
      if (!it->namespace_.empty() && (!target || it->namespace_ != target->ns)) continue;
      if (!it->name.empty() && (!target || it->name != target->name)) continue;
      break;
    }
    if (it == faults_.end()) return false;
    f = *it;
    if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
  }
  if (f.action == "delay") {
    std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
    return false;
  }
  if (f.action == "drop") {
    if (req.ssl != nullptr) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
    res.status = 500;
    return true;
  }
  if (!f.retryAfter.empty()) res.set_header("Retry-After", f.retryAfter);
  if (f.action == "nonjson") {
    res.status = f.code ? f.code : 502;
    res.set_content(f.body.empty() ? "<html><head><title>502 Bad Gateway</title></head><body>"
                                     "<center><h1>502 Bad Gateway</h1></center></body></html>\n"
                                   : f.body,
                    "text/html");
    return true;
  }
  APIError e;
  if (f.action == "webhook") {
    e.code = f.code ? f.code : 400;
    e.reason = f.reason;
    std::string denied = "admission webhook " +
                         util::GoQuote(f.webhook.empty() ? "validation.drel.dev" : f.webhook) +
                         " denied the request";
    e.message = f.message.empty() ? denied + " without explanation" : denied + ": " + f.message;
  } else {
    e.code = f.code ? f.code : 500;
    e.reason = f.reason.empty() ? (e.code == 500 ? "InternalError" : "") : f.reason;
    e.message = f.message.empty() ? "injected failure" : f.message;
    if (target && !target->name.empty()) e.details = errors::Details(*target->type, target->name);
  }
  SendError(res, e);
  return true;
}

bool Server::HandleControl(const httplib::Request& req, httplib::Response& res) {
  const std::string& p = req.path;
  auto body = [&]() -> Result<Json> {
    if (req.body.empty()) return Json::object();
    auto j = util::ParseJSON(req.body);
    if (!j) return Fail(errors::BadRequest(j.error().Text()));
    return *j;
  };
  if (p == "/emulator/v1/reset" && req.method == "POST") {
    auto b = body();
    if (!b) return SendError(res, b.error()), true;
    {
      std::lock_guard lock(mu_);
      faults_.clear();
      log_ = Json::array();
      tokens_.clear();
    }
    controllers_.ResetSettings();
    if (b->value("objects", true)) store_.Reset();
    SendJSON(res, 200, Json::object());
    return true;
  }
  if (p == "/emulator/v1/compact" && req.method == "POST") {
    store_.Compact();
    SendJSON(res, 200, Json{{"compactedResourceVersion", std::to_string(store_.CompactedRV())}});
    return true;
  }
  if (p == "/emulator/v1/requests") {
    std::lock_guard lock(mu_);
    if (req.method == "DELETE") {
      log_ = Json::array();
      SendJSON(res, 200, Json::object());
      return true;
    }
    Json counts = Json::object();
    for (const auto& e : log_) {
      std::string k = e["verb"].get<std::string>() + " " + e["path"].get<std::string>();
      counts[k] = counts.value(k, 0) + 1;
    }
    SendJSON(res, 200, Json{{"requests", log_}, {"counts", counts}});
    return true;
  }
  if (p == "/emulator/v1/tokens") {
    if (req.method == "DELETE") {
      std::lock_guard lock(mu_);
      tokens_.clear();
      SendJSON(res, 200, Json::object());
      return true;
    }
    if (req.method == "POST") {
      auto b = body();
      if (!b) return SendError(res, b.error()), true;
      std::string token = b->value("token", ""), name = b->value("user", "");
      if (token.empty() || name.empty()) {
        SendError(res, errors::BadRequest("a token and a user name are required"));
        return true;
      }
      std::lock_guard lock(mu_);
      tokens_[token] = name;
      SendJSON(res, 201, Json{{"user", name}});
      return true;
    }
  }
  if (p == "/emulator/v1/faults") {
    if (req.method == "GET") {
      std::lock_guard lock(mu_);
      Json out = Json::array();
      for (const auto& f : faults_) out.push_back(f.ToJson());
      SendJSON(res, 200, Json{{"faults", out}});
      return true;
    }
    if (req.method == "DELETE") {
      std::lock_guard lock(mu_);
      faults_.clear();
      SendJSON(res, 200, Json::object());
      return true;
    }
    if (req.method == "POST") {
      auto b = body();
      if (!b) return SendError(res, b.error()), true;
      Fault f;
      f.verb = b->value("verb", "");
      f.resource = b->value("resource", "");
      f.namespace_ = b->value("namespace", "");
      f.name = b->value("name", "");
      f.remaining = b->value("count", 1);
      f.action = b->value("action", "status");
      f.code = b->value("code", 0);
      f.reason = b->value("reason", "");
      f.message = b->value("message", "");
      f.webhook = b->value("webhook", "");
      f.body = b->value("body", "");
      f.delayMs = b->value("delayMs", 0);
      f.retryAfter = b->value("retryAfter", "");
      static const std::set<std::string> actions{"status", "webhook", "nonjson", "drop", "delay"};
      if (!actions.contains(f.action) || f.remaining == 0) {
        SendError(res, errors::BadRequest("unknown fault action " + util::GoQuote(f.action) +
                                          " or a count of 0"));
        return true;
      }
      std::lock_guard lock(mu_);
      faults_.push_back(f);
      SendJSON(res, 201, f.ToJson());
      return true;
    }
  }
  if (p == "/emulator/v1/controllers") {
    if (req.method == "GET") {
      SendJSON(res, 200, controllers_.Settings());
      return true;
    }
    if (req.method == "PUT" || req.method == "POST" || req.method == "PATCH") {
      auto b = body();
      if (!b) return SendError(res, b.error()), true;
      auto s = controllers_.Configure(*b);
      if (!s) return SendError(res, s.error()), true;
      SendJSON(res, 200, *s);
      return true;
    }
  }
  return false;
}

bool Server::HandleDiscovery(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET") return false;
  const std::string& p = req.path;
  if (p == "/version" || p == "/version/") {
    SendJSON(res, 200, Version());
    return true;
  }
  if (p == "/healthz" || p == "/readyz" || p == "/livez") {
    res.set_content("ok", "text/plain; charset=utf-8");
    return true;
  }
  if (p == "/api" || p == "/api/") {
    SendJSON(res, 200,
             Json{{"kind", "APIVersions"},
                  {"versions", {"v1"}},
                  {"serverAddressByClientCIDRs",
                   {{{"clientCIDR", "0.0.0.0/0"},
                     {"serverAddress", "127.0.0.1:" + std::to_string(port_)}}}}});
    return true;
  }
  auto groupJson = [](const std::string& g, const std::vector<std::string>& versions) {
    Json vs = Json::array();
    for (const auto& v : versions)
      vs.push_back(Json{{"groupVersion", g + "/" + v}, {"version", v}});
    return Json{{"name", g}, {"versions", vs}, {"preferredVersion", vs[0]}};
  };
  auto groups = registry_.Groups();
  if (p == "/apis" || p == "/apis/") {
    Json gs = Json::array();
    for (const auto& [g, vs] : groups) {
      if (!g.empty()) gs.push_back(groupJson(g, vs));
    }
    SendJSON(res, 200, Json{{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", gs}});
    return true;
  }
  auto seg = util::Split(p.substr(1), "/");
  std::string group, version;
  if (seg.size() == 2 && seg[0] == "api") {
    version = seg[1];
  } else if (seg.size() == 2 && seg[0] == "apis") {
    for (const auto& [g, vs] : groups) {
      if (g == seg[1]) {
        Json j = groupJson(g, vs);
        j["kind"] = "APIGroup";
        j["apiVersion"] = "v1";
        SendJSON(res, 200, j);
        return true;
      }
    }
    return false;
  } else if (seg.size() == 3 && seg[0] == "apis") {
    group = seg[1];
    version = seg[2];
  } else if (p == "/openapi/v3" || p == "/openapi/v3/") {
    SendJSON(res, 200, OpenAPIIndex());
    return true;
  } else if (p.starts_with("/openapi/v3/")) {
    std::string gv = p.substr(12);
    std::string g, v;
    if (gv.starts_with("api/")) {
      v = gv.substr(4);
    } else if (gv.starts_with("apis/")) {
      auto parts = util::Split(gv.substr(5), "/");
      if (parts.size() != 2) return false;
      g = parts[0];
      v = parts[1];
    }
    Json doc = OpenAPIDocument(g, v);
    if (doc.is_null()) return false;
    SendJSON(res, 200, doc);
    return true;
  } else {
    return false;
  }
  Json resources = Json::array();
  bool found = false;
  for (const auto& t : registry_.All()) {
    if (t->group != group || t->version != version) continue;
    found = true;
    Json r = {{"name", t->plural},
              {"singularName", t->singular},
              {"namespaced", t->namespaced},
              {"kind", t->kind},
              {"verbs", Verbs(*t)}};
    if (!t->shortNames.empty()) r["shortNames"] = t->shortNames;
    if (!t->categories.empty()) r["categories"] = t->categories;
    r["storageVersionHash"] = ContentHash(t->Key()).substr(0, 11);
    resources.push_back(r);
    if (t->statusSubresource) {
      resources.push_back(Json{{"name", t->plural + "/status"},
                               {"singularName", ""},
                               {"namespaced", t->namespaced},
                               {"kind", t->kind},
                               {"verbs", {"get", "patch", "update"}}});
    }
  }
  if (!found) return false;
  SendJSON(res, 200,
           Json{{"kind", "APIResourceList"},
                {"apiVersion", "v1"},
                {"groupVersion", group.empty() ? version : group + "/" + version},
                {"resources", resources}});
  return true;
}

Json Server::OpenAPIIndex() {
  Json paths = Json::object();
  for (const auto& [g, vs] : registry_.Groups()) {
    for (const auto& v : vs) {
      std::string key = g.empty() ? "api/" + v : "apis/" + g + "/" + v;
      std::string hash = ContentHash(util::MarshalJSON(OpenAPIDocument(g, v)));
      paths[key] = Json{{"serverRelativeURL", "/openapi/v3/" + key + "?hash=" + hash}};
    }
  }
  return Json{{"paths", paths}};
}

Json Server::OpenAPIDocument(const std::string& group, const std::string& version) {
  Json paths = Json::object();
  Json schemas = Json::object();
  bool found = false;
  auto param = [](const std::string& name, const std::string& in, bool required = false) {
    return Json{{"name", name},
                {"in", in},
                {"description", name},
                {"required", required},
                {"schema", {{"type", "string"}, {"uniqueItems", true}}}};
  };
  for (const auto& t : registry_.All()) {
    if (t->group != group || t->version != version) continue;
    found = true;
    std::string schemaName = (group.empty() ? "io.k8s.api.core."
                                            : util::Join(
                                                  [&] {
                                                    auto parts = util::Split(group, ".");
                                                    std::reverse(parts.begin(), parts.end());
                                                    return parts;
                                                  }(),
                                                  ".") +
                                                  ".") +
                             version + "." + t->kind;
    Json schema = t->schema.is_object() ? t->schema : Json{{"type", "object"}};
    schema["x-kubernetes-group-version-kind"] =
        Json::array({Json{{"group", group}, {"kind", t->kind}, {"version", version}}});
    schemas[schemaName] = schema;
    Json gvk = {{"group", group}, {"version", version}, {"kind", t->kind}};
    Json ref = {{"$ref", "#/components/schemas/" + schemaName}};
    Json okResponse = {
        {"200", {{"description", "OK"}, {"content", {{"application/json", {{"schema", ref}}}}}}}};
    auto op = [&](const std::string& action, const std::string& id, Json params) {
      Json o = {{"operationId", id + t->kind},
                {"parameters", std::move(params)},
                {"responses", okResponse},
                {"x-kubernetes-action", action},
                {"x-kubernetes-group-version-kind", gvk}};
      return o;
    };
    Json writeParams = Json::array({param("dryRun", "query"), param("fieldManager", "query"),
                                    param("fieldValidation", "query")});
    std::string collection = t->CollectionPath(t->namespaced ? "{namespace}" : "");
    Json nsParam = t->namespaced ? Json::array({param("namespace", "path", true)}) : Json::array();
    Json coll = {
        {"get", op("list", "list",
                   Json::array({param("labelSelector", "query"), param("fieldSelector", "query"),
                                param("limit", "query"), param("continue", "query"),
                                param("resourceVersion", "query"), param("timeoutSeconds", "query"),
                                param("allowWatchBookmarks", "query"), param("watch", "query")}))},
        {"delete", op("deletecollection", "deleteCollection",
                      Json::array({param("dryRun", "query"), param("labelSelector", "query"),
                                   param("fieldSelector", "query")}))},
        {"post", op("post", "create", writeParams)},
        {"parameters", nsParam}};
    coll["post"]["requestBody"] = {{"content", {{"application/json", {{"schema", ref}}}}}};
    paths[collection] = coll;
    Json itemParams = nsParam;
    itemParams.push_back(param("name", "path", true));
    Json patchContent = {{"application/json-patch+json", {{"schema", {{"type", "object"}}}}},
                         {"application/merge-patch+json", {{"schema", {{"type", "object"}}}}}};
    if (t->builtin) {
      patchContent["application/strategic-merge-patch+json"] = {{"schema", {{"type", "object"}}}};
    }
    Json item = {{"get", op("get", "read", Json::array())},
                 {"put", op("put", "replace", writeParams)},
                 {"patch", op("patch", "patch", writeParams)},
                 {"delete",
                  op("delete", "delete",
                     Json::array({param("dryRun", "query"), param("propagationPolicy", "query")}))},
                 {"parameters", itemParams}};
    item["put"]["requestBody"] = {{"content", {{"application/json", {{"schema", ref}}}}}};
    item["patch"]["requestBody"] = {{"content", patchContent}};
    paths[collection + "/{name}"] = item;
  }
  if (!found) return nullptr;
  return Json{{"openapi", "3.0.0"},
              {"info", {{"title", "Kubernetes"}, {"version", "v1.32.0"}}},
              {"paths", paths},
              {"components", {{"schemas", schemas}}}};
}

void Server::HandleResource(const httplib::Request& req, httplib::Response& res, const Target& tg,
                            const std::string& verb) {
  const ResourceType& t = *tg.type;
  if (!tg.subresource.empty()) {
    bool ok = tg.subresource == "status" && t.statusSubresource &&
              (verb == "get" || verb == "update" || verb == "patch");
    if (!ok) {
      SendError(res, tg.subresource == "status" && t.statusSubresource ? errors::MethodNotAllowed()
                                                                       : errors::NotFoundPath());
      return;
    }
  }
  if (auto bad = BadParams(req)) return SendError(res, *bad);
  static const std::map<std::string, std::string> kOptionsKind{
      {"create", "CreateOptions"},
      {"update", "UpdateOptions"},
      {"patch", "PatchOptions"},
      {"delete", "DeleteOptions"},
      {"deletecollection", "DeleteOptions"}};
  auto dryRuns = Params(req, "dryRun");
  if (auto kind = kOptionsKind.find(verb); kind != kOptionsKind.end()) {
    if (auto bad = BadDryRun(dryRuns, kind->second)) return SendError(res, *bad);
  }
  std::vector<std::string> warnings;
  WriteOptions wo;
  wo.dryRun = !dryRuns.empty();
  wo.fieldValidation = Param(req, "fieldValidation");
  wo.warnings = &warnings;
  auto parseBody = [&]() -> Result<Json> {
    std::string ct = req.get_header_value("Content-Type");
    if (ct.find("protobuf") != std::string::npos) return DecodeProtobufObject(req.body);
    if (ct.find("cbor") != std::string::npos) {
      return Fail(APIError{415, "UnsupportedMediaType",
                           "the body of the request was in an unknown format - accepted media "
                           "types include: application/json, application/yaml",
                           nullptr});
    }
    if (ct.find("yaml") != std::string::npos) {
      auto j = util::YAMLToJSON(req.body, true);
      if (!j) return Fail(errors::BadRequest(j.error().Text()));
      return *j;
    }
    auto j = util::ParseJSON(req.body);
    if (!j)
      return Fail(errors::BadRequest(t.kind + " in version \"" + t.version +
                                     "\" cannot be handled as a " + t.kind + ": " +
                                     j.error().Text()));
    return *j;
  };
  auto reply = [&](int code, const Result<Json>& r) {
    for (const auto& w : warnings) {
      res.set_header("Warning", "299 - " + util::GoQuote(w));
    }
    if (!r) {
      SendError(res, r.error());
      return;
    }
    const Json& obj = *r;
    bool isList = obj.value("kind", "") == t.listKind && obj.contains("items");
    if (WantsTable(req) && verb != "delete" && obj.value("kind", "") != "Status") {
      Json tableInput = obj;
      SendJSON(res, code, ToTable(t, tableInput, isList));
      return;
    }
    if (isList) {
      res.status = code;
      res.set_content(ListJSON(t, obj), "application/json");
      return;
    }
    SendJSON(res, code, obj.value("kind", "") == "Status" ? obj : Store::Present(t, obj));
  };
  if (verb == "get") {
    if (controllers_.HideOnRead(t, tg.ns, tg.name))
      return reply(200, Fail(errors::NotFound(t, tg.name)));
    return reply(200, store_.Get(t, tg.ns, tg.name));
  }
  if (verb == "list") {
    ListOptions lo;
    lo.labelSelector = Param(req, "labelSelector");
    lo.fieldSelector = Param(req, "fieldSelector");
    lo.limit = req.has_param("limit") ? std::stoll(Param(req, "limit")) : 0;
    lo.continueToken = Param(req, "continue");
    return reply(200, store_.List(t, tg.ns, lo));
  }
  if (verb == "watch") return Watch(req, res, tg);
  if (verb == "create") {
    if (!tg.name.empty()) return reply(0, Fail(errors::MethodNotAllowed()));
    auto body = parseBody();
    if (!body) return reply(0, body);
    uint64_t since = store_.CurrentRV();
    auto r = store_.Create(t, tg.ns, *body, wo);
    if (r && !wo.dryRun) Notify("create", t, tg.ns, (*r)["metadata"].value("name", ""), *r, since);
    return reply(201, r);
  }
  if (verb == "update") {
    auto body = parseBody();
    if (!body) return reply(0, body);
    uint64_t since = store_.CurrentRV();
    auto r = store_.Update(t, tg.ns, tg.name, *body, !tg.subresource.empty(), wo);
    if (r && !wo.dryRun) Notify("update", t, tg.ns, tg.name, *r, since);
    return reply(200, r);
  }
  if (verb == "patch") {
    uint64_t since = store_.CurrentRV();
    auto r = store_.Patch(t, tg.ns, tg.name, req.get_header_value("Content-Type"), req.body,
                          !tg.subresource.empty(), wo);
    if (r && !wo.dryRun) Notify("patch", t, tg.ns, tg.name, *r, since);
    return reply(200, r);
  }
  if (verb == "delete" || verb == "deletecollection") {
    Json options = Json::object();
    if (!req.body.empty()) {
      auto o = util::ParseJSON(req.body);
      if (!o) return reply(0, Fail(errors::BadRequest(o.error().Text())));
      if (o->is_object()) options = *o;
    }
    if (options.contains("dryRun")) {
      std::vector<std::string> fromBody;
      for (const auto& v : options["dryRun"])
        fromBody.push_back(v.is_string() ? v.get<std::string>() : "");
      if (auto bad = BadDryRun(fromBody, "DeleteOptions")) return SendError(res, *bad);
    }
    if (!dryRuns.empty()) options["dryRun"] = dryRuns;
    bool dryRun = options.contains("dryRun") && !options["dryRun"].empty();
    uint64_t since = store_.CurrentRV();
    auto r = verb == "delete" ? store_.Delete(t, tg.ns, tg.name, options)
                              : store_.DeleteCollection(t, tg.ns, Param(req, "labelSelector"),
                                                        Param(req, "fieldSelector"), options);
    if (r && !dryRun) Notify(verb, t, tg.ns, tg.name, *r, since);
    return reply(200, r);
  }
  SendError(res, errors::MethodNotAllowed());
}

void Server::Notify(const std::string& verb, const ResourceType& t, const std::string& ns,
                    const std::string& name, const Json& written, uint64_t since) {
  // The write itself, while its object still exists.
  if ((verb == "create" || verb == "update" || verb == "patch") && store_.Get(t, ns, name)) {
    controllers_.OnWrite(verb, t, ns, name, written);
  }
  // Every object the write removed, however: a delete, the last finalizer
  // taken away, a namespace emptied. A controller's watch sees these as
  // deletions whatever the verb was.
  for (const auto& e : store_.WaitEvents(since, 0)) {
    if (e.type != "DELETED" || e.rtype == nullptr) continue;
    const Json& m = e.object["metadata"];
    controllers_.OnWrite("delete", *e.rtype, m.value("namespace", ""), m.value("name", ""),
                         e.object);
  }
}

void Server::Watch(const httplib::Request& req, httplib::Response& res, const Target& tg) {
  auto ls = LabelSelector::Parse(Param(req, "labelSelector"));
  auto fs = FieldSelector::Parse(Param(req, "fieldSelector"));
  if (!ls) return SendError(res, ls.error());
  if (!fs) return SendError(res, fs.error());
  std::string rvParam = Param(req, "resourceVersion");
  uint64_t start = 0;
  if (!rvParam.empty()) {
    char* end = nullptr;
    errno = 0;
    start = std::strtoull(rvParam.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || rvParam[0] == '-') {
      return SendError(
          res, errors::BadRequest("resourceVersion: Invalid value: " + util::GoQuote(rvParam) +
                                  ": strconv.ParseUint: parsing " + util::GoQuote(rvParam) +
                                  ": invalid syntax"));
    }
  }
  int timeout = req.has_param("timeoutSeconds") ? std::stoi(Param(req, "timeoutSeconds")) : 1800;
  if (timeout <= 0) timeout = 1800;
  bool bookmarks = BoolParam(req, "allowWatchBookmarks");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  TypePtr type = tg.type;
  std::string ns = tg.ns;
  auto matches = [=](const Json& o) {
    if (type->namespaced && !ns.empty() && o["metadata"].value("namespace", "") != ns) return false;
    return ls->Matches(o["metadata"].value("labels", Json::object())) && fs->Matches(o);
  };
  std::vector<Json> initial;
  uint64_t last = start;
  if (start == 0) {
    // No version: the present objects first, as ADDED events.
    auto list = store_.List(*type, ns, "", "");
    if (list) {
      last = std::stoull((*list)["metadata"]["resourceVersion"].get<std::string>());
      for (const auto& o : (*list)["items"]) {
        if (matches(o))
          initial.push_back(Json{{"type", "ADDED"}, {"object", Store::Present(*type, o)}});
      }
    }
  } else if (start < store_.CompactedRV()) {
    // The history from that version on is gone: the client must list again.
    APIError gone{410, "Expired",
                  "too old resource version: " + rvParam + " (" +
                      std::to_string(store_.CompactedRV() + 1) + ")",
                  nullptr};
    initial.push_back(Json{{"type", "ERROR"}, {"object", gone.ToStatus()}});
    deadline = std::chrono::steady_clock::now();
    bookmarks = false;
  }
  // A bookmark carries only the kind and the version the watch has reached.
  auto bookmark = [type](uint64_t rv) {
    Json o = Json::object();
    o["kind"] = type->kind;
    o["apiVersion"] = type->APIVersion();
    o["metadata"] = Json{{"resourceVersion", std::to_string(rv)}};
    return util::MarshalJSON(Json{{"type", "BOOKMARK"}, {"object", o}}) + "\n";
  };
  res.status = 200;
  // The stream=watch parameter also keeps the server from compressing (and so
  // buffering) the event stream.
  res.set_chunked_content_provider(
      "application/json;stream=watch", [this, initial, last, deadline, type, matches, bookmarks,
                                        bookmark](size_t, httplib::DataSink& sink) mutable {
        for (const auto& e : initial) {
          std::string line = util::MarshalJSON(e) + "\n";
          if (!sink.write(line.data(), line.size())) return false;
        }
        initial.clear();
        auto lastBookmark = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
          auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
          auto events =
              store_.WaitEvents(last, static_cast<int>(std::clamp<int64_t>(wait, 1, 500)));
          if (events.empty() && !sink.is_writable()) return false;
          for (const auto& e : events) {
            last = std::max(last, e.rv);
            if (e.rtype == nullptr || e.rtype->Key() != type->Key() || !matches(e.object)) continue;
            std::string line = util::MarshalJSON(Json{
                                   {"type", e.type}, {"object", Store::Present(*type, e.object)}}) +
                               "\n";
            if (!sink.write(line.data(), line.size())) return false;
          }
          if (bookmarks &&
              std::chrono::steady_clock::now() - lastBookmark > std::chrono::minutes(1)) {
            std::string line = bookmark(last);
            if (!sink.write(line.data(), line.size())) return false;
            lastBookmark = std::chrono::steady_clock::now();
          }
          if (!http_->is_running()) break;
        }
        // Before a watch times out, a bookmark tells the client where to resume.
        if (bookmarks && http_->is_running()) {
          std::string line = bookmark(last);
          if (!sink.write(line.data(), line.size())) return false;
        }
        sink.done();
        return true;
      });
}

}  // namespace drel::emulator
