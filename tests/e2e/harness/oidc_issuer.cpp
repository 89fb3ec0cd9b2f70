/*
 * Runs an httplib TLS server on a thread of its own, with two routes: discovery, which points
 * clients at the token endpoint, and the token endpoint itself. Each handler logs the request
 * first and then answers from settings_, so a test changes the behaviour with Set between
 * requests. mu_ guards the settings and the log and is not recursive: record and token take it
 * themselves and must be called without it.
 */
#include "e2e/harness/oidc_issuer.h"

#include <httplib.h>

#include <chrono>
#include <map>
#include <stdexcept>

#include "e2e/harness/tls_server.h"
#include "util/base64.h"
#include "util/strings.h"

namespace drel::e2e {
namespace {

using util::Json;

// Form decoding: "+" is a space, %XX a byte.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // "a%2Bb+c" gives "a+b c". A % with fewer than two characters after it is kept as it stands.
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> parseForm(const std::string& body) {
  std::map<std::string, std::string> form;
  for (const std::string& kv : util::Split(body, "&")) {
    size_t eq = kv.find('=');
    // Split before decoding, so an encoded & or = stays part of its value. A pair without = is
    // dropped, and a repeated name keeps its last value.
    if (eq != std::string::npos) form[unescape(kv.substr(0, eq))] = unescape(kv.substr(eq + 1));
  }
  return form;
}

}  // namespace

std::string MakeIDToken(long long exp, const std::string& subject) {
  // Header and payload, then a final dot with nothing after it: the signature part of an unsigned
  // token is empty.
  return util::Base64RawURLEncode(R"({"alg":"none","typ":"JWT"})") + "." +
         util::Base64RawURLEncode(
             util::MarshalJSON(Json{{"iss", "oidc-issuer"}, {"sub", subject}, {"exp", exp}})) +
         ".";
}

OIDCIssuer::OIDCIssuer() {
  auto creds = emulator::MintCredentials();
  if (!creds) throw std::runtime_error("oidc issuer: " + creds.error().Text());
  caPEM_ = creds->caCert;
  server_ = NewTLSServer(*creds, "oidc issuer");

  // The handlers hold copies of this lambda, as they run long after the constructor has returned.
  auto record = [this](const httplib::Request& req) {
    std::lock_guard lock(mu_);
    requests_.push_back({req.method, req.path, req.body, req.get_header_value("Authorization")});
  };
  server_->Get("/.well-known/openid-configuration", [this, record](const httplib::Request& req,
                                                                   httplib::Response& res) {
    // Before the lock is taken, since record locks mu_ too.
    record(req);
    std::lock_guard lock(mu_);
    if (settings_.mode == "nodiscovery") {
      res.status = 500;
      res.set_content("no discovery here", "text/plain");
      return;
    }
    // URL() reads port_, which is set further down but before the server starts to answer. It
    // takes no lock, so calling it under mu_ is fine.
    res.set_content(
        util::MarshalJSON(Json{{"issuer", URL()}, {"token_endpoint", URL() + "/token"}}),
        "application/json");
  });
  server_->Post("/token", [this, record](const httplib::Request& req, httplib::Response& res) {
    record(req);
    int status = 200;
    Json answer = token(req.get_header_value("Authorization"), req.body, status);
    res.status = status;
    // A JSON string stands for a raw page: token returns one in the "nonjson" mode, and it goes
    // out unquoted as HTML with status 200.
    if (answer.is_string()) {
      res.set_content(answer.get<std::string>(), "text/html");
    } else {
      res.set_content(util::MarshalJSON(answer), "application/json");
    }
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("oidc issuer: cannot listen");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Stopping works only once the server runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

OIDCIssuer::~OIDCIssuer() {
  // stop makes listen_after_bind return, which ends the thread that join waits for.
  server_->stop();
  thread_.join();
}

std::string OIDCIssuer::URL() const { return "https://127.0.0.1:" + std::to_string(port_); }

void OIDCIssuer::Set(Settings settings) {
  std::lock_guard lock(mu_);
  settings_ = std::move(settings);
}

std::vector<OIDCIssuer::Recorded> OIDCIssuer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void OIDCIssuer::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

Json OIDCIssuer::token(const std::string& auth, const std::string& body, int& status) const {
  // The order of the checks matters: wrong client credentials give 401 in every mode, and the
  // modes apply to clients that passed them.
  std::lock_guard lock(mu_);
  const Settings& s = settings_;
  auto form = parseForm(body);
  // A field missing from the form reads as an empty string.
  std::string id = form["client_id"], secret = form["client_secret"];
  // A Basic header replaces the form's credentials.
  if (auth.starts_with("Basic ")) {
    auto userPass = util::Base64Decode(auth.substr(6));
    // A header that does not decode and one without a colon take the same 400 path.
    size_t colon = userPass ? userPass->find(':') : std::string::npos;
    if (colon == std::string::npos) {
      status = 400;
      return Json{{"error", "invalid_request"}};
    }
    // Id and secret are form-encoded before they are joined, so they are decoded after the split:
    // "a%3Ab:c" is id "a:b" and secret "c".
    id = unescape(userPass->substr(0, colon));
    secret = unescape(userPass->substr(colon + 1));
  }
  if (id != s.clientID || secret != s.clientSecret) {
    status = 401;
    return Json{{"error", "invalid_client"}};
  }
  if (form["grant_type"] != "refresh_token" || form["refresh_token"] != s.refreshToken ||
      s.mode == "error") {
    status = 400;
    return Json{{"error", "invalid_grant"},
                {"error_description", "refresh token " + form["refresh_token"] + " is not valid"}};
  }
  if (s.mode == "nonjson") return Json("<html>" + s.newIDToken + "</html>");
  // The access token is built from the ID token, so a test can tell which refresh it came from.
  Json answer = {
      {"access_token", "access-" + s.newIDToken}, {"token_type", "Bearer"}, {"expires_in", 3600}};
  if (s.mode != "noidtoken") answer["id_token"] = s.newIDToken;
  if (!s.newRefreshToken.empty()) answer["refresh_token"] = s.newRefreshToken;
  return answer;
}

}  // namespace drel::e2e
