#pragma once

// A small OpenID Connect issuer over HTTPS on 127.0.0.1, with its own test
// CA, for end-to-end tests of the oidc auth-provider: it serves the discovery
// document and a token endpoint that takes a refresh_token grant, checks the
// refresh token and the client's credentials (HTTP basic or form fields) and
// answers with new tokens. Every request is recorded.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/json.h"

namespace httplib {
class SSLServer;
}

namespace drel::e2e {

// An unsigned JWT ("alg": "none") with the given exp (Unix seconds) and subject.
std::string MakeIDToken(long long exp, const std::string& subject);

class OIDCIssuer {
 public:
  struct Settings {
    std::string clientID = "tarn-client";
    std::string clientSecret;
    std::string refreshToken;     // the one accepted
    std::string newIDToken;       // what a refresh answers
    std::string newRefreshToken;  // "" leaves refresh_token out of the answer
    // How the token endpoint answers: "ok", "error" (400 invalid_grant with a
    // description that repeats the refresh token), "nonjson", "noidtoken";
    // the discovery document: "nodiscovery" (500).
    std::string mode = "ok";
  };
  struct Recorded {
    std::string method, path, body;
    std::string authorization;  // the header as sent
  };

  OIDCIssuer();  // listens on an ephemeral port; throws on failure
  ~OIDCIssuer();
  OIDCIssuer(const OIDCIssuer&) = delete;
  OIDCIssuer& operator=(const OIDCIssuer&) = delete;

  std::string URL() const;  // https://127.0.0.1:PORT
  const std::string& CACert() const { return caPEM_; }
  void Set(Settings settings);
  std::vector<Recorded> Requests() const;
  void ClearRequests();

 private:
  util::Json token(const std::string& auth, const std::string& body, int& status) const;

  std::string caPEM_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  Settings settings_;
  std::vector<Recorded> requests_;
};

}  // namespace drel::e2e
