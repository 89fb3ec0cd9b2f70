#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace drel::kube {

using WallTime = std::chrono::system_clock::time_point;

// Whether an id-token is still good at `now`: its `exp` claim is more than
// ten seconds ahead. The token is read without verifying its signature (the
// API server does that). A missing exp counts as expired; a token that is not
// a JWT is an error, whose text never quotes the token.
util::Result<bool> IDTokenStillValid(std::string_view idToken, WallTime now);

// The id-token's `exp` claim in seconds since the epoch (0 when missing), read
// the same way.
util::Result<int64_t> IDTokenExpiry(std::string_view idToken);

// The `oidc` auth-provider of a kubeconfig user, checked and with its issuer
// CA decoded.
struct OIDCConfig {
  std::string issuerURL;
  std::string clientID;
  std::string clientSecret;
  std::string idToken;
  std::string refreshToken;
  std::string issuerCA;  // PEM; empty: the system trust store
  // Where refreshed tokens are written back: the kubeconfig file that defined
  // the user ("" writes nowhere).
  std::string kubeconfigFile;
  std::string user;
};

// Builds the settings from the provider's config map (keys as kubectl names
// them): idp-issuer-url and client-id are required; the issuer CA comes from
// idp-certificate-authority-data (base64) or the idp-certificate-authority
// file.
util::Result<OIDCConfig> OIDCConfigFromAuthProvider(const std::map<std::string, std::string>& cfg);

// One request to the issuer and its answer.
struct IssuerRequest {
  std::string method;  // GET or POST
  std::string url;
  std::string body;  // form-encoded, for POST
  std::string basicUser, basicPassword;
  bool basicAuth = false;
};
struct IssuerResponse {
  long status = 0;
  std::string body;
  std::string contentType;
};
using IssuerDoFunc = std::function<util::Result<IssuerResponse>(const IssuerRequest&)>;

// HTTPS to the issuer with libcurl, trusting caPEM (or the system roots),
// through the environment's proxy as for any server.
IssuerDoFunc NewCurlIssuerDo(std::string caPEM);

// The id-token of an oidc user, refreshed at the issuer's token endpoint when
// it has expired and a refresh-token is at hand. The expiry is checked before
// every request, so a long run refreshes as often as the issuer's tokens
// expire; the new tokens are kept, and written back into the kubeconfig file
// that defined the user, as kubectl does. Thread-safe.
class OIDCProvider {
 public:
  explicit OIDCProvider(OIDCConfig config, IssuerDoFunc issuerDo = nullptr,
                        std::function<WallTime()> now = nullptr);

  util::Result<std::string> IDToken();

 private:
  util::Status refresh();

  std::mutex mu_;
  OIDCConfig cfg_;
  IssuerDoFunc do_;
  std::function<WallTime()> now_;
  // The exp of cfg_.idToken, read once rather than on every request.
  std::optional<int64_t> expiry_;
};

}  // namespace drel::kube
