/*
 * Keeps an OIDC id-token usable: IDToken returns the held token while its exp lies far enough
 * ahead, and otherwise runs refresh. A refresh finds the token endpoint in the issuer's discovery
 * document, posts the refresh token there and reads the fields of the answer. New tokens reach the
 * kubeconfig file before they reach cfg_. IDToken holds mu_ for the whole call, and refresh relies
 * on that lock rather than taking it.
 */
#include "kube/oidc.h"

#include <cmath>
#include <optional>
#include <set>

#include "kube/kubeconfig_write.h"
#include "kube/log.h"
#include "util/base64.h"
#include "util/file.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/url_escape.h"

namespace drel::kube {
namespace {

using util::Json;

// kubectl takes a token as expired this long before its exp.
constexpr std::chrono::seconds kExpiryDelta{10};

// Go's url.QueryUnescape of a form value; nullopt for a bad escape.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] != '%') {
      out += s[i];
    } else if (i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a plus sign. It goes straight to the output and i skips both
      // digits, so a decoded plus is not turned into a space.
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The string fields of a token answer: a JSON object, or a form for the
// content types the Go OAuth2 client reads as one. Errors never quote the
// answer: it holds tokens.
util::Result<std::map<std::string, std::string>> tokenFields(const IssuerResponse& r) {
  // Parameters and case do not count: "Text/Plain; charset=utf-8" is compared as "text/plain".
  // Without a semicolon, find returns npos and substr keeps the whole text.
  std::string type =
      util::ToLower(util::TrimSpace(r.contentType.substr(0, r.contentType.find(';'))));
  std::map<std::string, std::string> fields;
  if (type == "application/x-www-form-urlencoded" || type == "text/plain") {
    for (const std::string& kv : util::Split(r.body, "&")) {
      if (kv.empty()) continue;
      // Cut at the first '=', so a value may hold more of them, as padded base64 does. A pair
      // without '=' is a key with an empty value.
      size_t eq = kv.find('=');
      auto k = queryUnescape(kv.substr(0, eq));
      auto v = queryUnescape(eq == std::string::npos ? "" : kv.substr(eq + 1));
      if (!k || !v) return util::Failf("the answer is not a valid form");
      // The first value of a repeated key wins; the JSON branch below assigns instead.
      fields.try_emplace(*k, *v);
    }
    return fields;
  }
  auto j = util::ParseJSON(r.body);
  if (!j || !j->is_object()) return util::Failf("the answer is not a JSON object");
  for (const auto& [k, v] : j->items()) {
    // Members of other types, such as a numeric expires_in, are skipped rather than refused.
    if (v.is_string()) fields[k] = v.get<std::string>();
  }
  return fields;
}

// The error codes of RFC 6749; anything else an issuer says is left out, as
// it may repeat what it was sent.
std::string oauthErrorCode(const IssuerResponse& r) {
  static const std::set<std::string> known{"invalid_request",        "invalid_client",
                                           "invalid_grant",          "unauthorized_client",
                                           "unsupported_grant_type", "invalid_scope"};
  auto j = util::ParseJSON(r.body);
  if (!j || !j->is_object()) return "";
  auto it = j->find("error");
  // An empty result makes postRefresh report the HTTP status alone.
  if (it == j->end() || !it->is_string() || !known.contains(it->get<std::string>())) return "";
  return it->get<std::string>();
}

// One attempt at the token endpoint, with the client's credentials in an
// HTTP basic header or in the form.
util::Result<IssuerResponse> postRefresh(const IssuerDoFunc& issuerDo, const std::string& url,
                                         const OIDCConfig& cfg, bool credentialsInHeader) {
  IssuerRequest req;
  req.method = "POST";
  req.url = url;
  if (credentialsInHeader) {
    req.basicAuth = true;
    // OAuth2 has the id and the secret form-encoded before basic authentication joins them with a
    // colon, so they are escaped here as well as in the form.
    req.basicUser = util::PercentEscape(cfg.clientID, true);
    req.basicPassword = util::PercentEscape(cfg.clientSecret, true);
  } else {
    req.body = "client_id=" + util::PercentEscape(cfg.clientID, true) + "&";
    // A client without a secret sends its client_id alone.
    if (!cfg.clientSecret.empty())
      req.body += "client_secret=" + util::PercentEscape(cfg.clientSecret, true) + "&";
  }
  req.body +=
      "grant_type=refresh_token&refresh_token=" + util::PercentEscape(cfg.refreshToken, true);
  auto r = issuerDo(req);
  if (!r) return r;
  // Any 2xx counts as success. Other statuses become errors here, which is what lets refresh go on
  // to its second attempt.
  if (r->status < 200 || r->status > 299) {
    std::string code = oauthErrorCode(*r);
    return util::Failf("failed to refresh token at {}: the issuer answered HTTP {}{}",
                       util::GoQuote(util::RedactedURL(url)), r->status,
                       code.empty() ? "" : " " + util::GoQuote(code));
  }
  return r;
}

// Looks up the token endpoint anew for each refresh; nothing is cached. One trailing slash is
// dropped from the issuer, so one ending in "/realm/" leads to
// "/realm/.well-known/openid-configuration" without a double slash. Only status 200 is accepted
// here, while postRefresh takes any 2xx.
util::Result<std::string> tokenEndpoint(const IssuerDoFunc& issuerDo, const std::string& issuer) {
  std::string url = issuer;
  if (url.ends_with('/')) url.pop_back();
  url += "/.well-known/openid-configuration";
  auto r = issuerDo(IssuerRequest{"GET", url, "", "", "", false});
  if (!r) return util::Fail(r.error());
  if (r->status != 200) {
    return util::Failf("oidc: failed to query metadata endpoint {}: the issuer answered HTTP {}",
                       util::GoQuote(util::RedactedURL(url)), r->status);
  }
  auto j = util::ParseJSON(r->body);
  if (!j || !j->is_object()) {
    return util::Failf("oidc: failed to decode provider discovery object from {}",
                       util::GoQuote(util::RedactedURL(url)));
  }
  std::string endpoint = util::StringMember(*j, "token_endpoint");
  if (endpoint.empty()) {
    return util::Failf("oidc: discovery object from {} doesn't contain a token_endpoint",
                       util::GoQuote(util::RedactedURL(url)));
  }
  return endpoint;
}

// The comparison is strict and in whole seconds: with now at 1000 the left side is 1010, so an exp
// of 1010 counts as expired and 1011 as valid.
bool stillValid(int64_t exp, WallTime now) {
  return std::chrono::duration_cast<std::chrono::seconds>((now + kExpiryDelta).time_since_epoch())
             .count() < exp;
}

}  // namespace

util::Result<int64_t> IDTokenExpiry(std::string_view idToken) {
  std::vector<std::string> parts = util::Split(idToken, ".");
  // A signed JWT has three parts: header, payload and signature. Only the payload is decoded
  // below. An encrypted token, which has five, is refused here.
  if (parts.size() != 3) return util::Failf("ID Token is not a valid JWT");
  auto payload = util::Base64RawURLDecode(parts[1]);
  if (!payload) return util::Fail(payload.error());
  auto claims = util::ParseJSON(*payload);
  if (!claims || !claims->is_object()) {
    return util::Failf("parsing claims: the payload of the ID Token is not a JSON object");
  }
  int64_t exp = 0;  // no exp: long expired
  if (auto it = claims->find("exp"); it != claims->end()) {
    // Go reads a quoted number into its json.Number as well.
    std::optional<Json> n;
    if (it->is_number()) {
      n = *it;
    } else if (it->is_string()) {
      if (auto p = util::ParseJSON(it->get<std::string>()); p && p->is_number()) n = *p;
    }
    // An exp that is present but null, an object or a string such as "soon" ends here as an error,
    // whereas a missing exp passes as 0.
    if (!n) return util::Failf("parsing claims: the exp claim of the ID Token is not a number");
    if (n->is_number_unsigned()) {
      // Past INT64_MAX the cast would turn negative and make a far-off expiry look long gone, so
      // the value is capped.
      exp = n->get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(n->get<uint64_t>());
    } else if (n->is_number_integer()) {
      exp = n->get<int64_t>();
    } else {
      // Fractions are cut; out of range saturates rather than wrapping.
      double v = n->get<double>();
      // 1700000000.9 becomes 1700000000 and 1e30 becomes INT64_MAX. The bound of 9e18 lies just
      // under 2^63 (about 9.22e18), so a value that reaches the cast fits into int64_t.
      exp = std::isnan(v) ? 0 : std::fabs(v) < 9e18 ? int64_t(v) : (v > 0 ? INT64_MAX : INT64_MIN);
    }
  }
  return exp;
}

// Decodes the token on each call; OIDCProvider keeps the expiry in expiry_ instead.
util::Result<bool> IDTokenStillValid(std::string_view idToken, WallTime now) {
  auto exp = IDTokenExpiry(idToken);
  if (!exp) return util::Fail(exp.error());
  return stillValid(*exp, now);
}

// Leaves kubeconfigFile and user empty: the caller has to fill them in if refreshed tokens are to
// be written back. A missing key and an empty value are treated alike.
util::Result<OIDCConfig> OIDCConfigFromAuthProvider(const std::map<std::string, std::string>& cfg) {
  auto get = [&](const char* key) {
    auto it = cfg.find(key);
    return it == cfg.end() ? std::string() : it->second;
  };
  OIDCConfig c;
  c.issuerURL = get("idp-issuer-url");
  c.clientID = get("client-id");
  if (c.issuerURL.empty()) return util::Failf("Must provide idp-issuer-url");
  if (c.clientID.empty()) return util::Failf("Must provide client-id");
  c.clientSecret = get("client-secret");
  c.idToken = get("id-token");
  c.refreshToken = get("refresh-token");
  // Inline data wins, and the CA file is then not even read. With neither key set, issuerCA stays
  // empty.
  if (std::string data = get("idp-certificate-authority-data"); !data.empty()) {
    auto ca = util::Base64Decode(data);
    if (!ca) return util::Fail(ca.error());
    c.issuerCA = std::move(*ca);
  } else if (std::string file = get("idp-certificate-authority"); !file.empty()) {
    auto ca = util::ReadFile(file);
    if (!ca) return util::Fail(ca.error());
    c.issuerCA = std::move(*ca);
  }
  return c;
}

OIDCProvider::OIDCProvider(OIDCConfig config, IssuerDoFunc issuerDo, std::function<WallTime()> now)
    : cfg_(std::move(config)), do_(std::move(issuerDo)), now_(std::move(now)) {
  // Has to read cfg_, not config, which was moved from in the initializer list.
  if (!do_) do_ = NewCurlIssuerDo(cfg_.issuerCA);
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

// Callers that arrive during a refresh wait on the mutex and then find the new token, so they do
// not spend the refresh token a second time.
util::Result<std::string> OIDCProvider::IDToken() {
  std::lock_guard lock(mu_);
  // Checked before every request: a long run outlives more than one token.
  if (!cfg_.idToken.empty()) {
    // Filled on first use and again after each refresh. A held token that cannot be read ends the
    // call with its error, even when a refresh token is at hand.
    if (!expiry_) {
      auto exp = IDTokenExpiry(cfg_.idToken);
      if (!exp) return util::Fail(exp.error());
      expiry_ = *exp;
    }
    if (stillValid(*expiry_, now_())) return cfg_.idToken;
  }
  // Reached with no id-token at all or with an expired one.
  if (cfg_.refreshToken.empty()) {
    return util::Failf("No valid id-token, and cannot refresh without refresh-token");
  }
  if (auto st = refresh(); !st) return util::Fail(st.error());
  return cfg_.idToken;
}

util::Status OIDCProvider::refresh() {
  // The kubeconfig is locked before the refresh token is spent: when the new
  // tokens could not be written, the old ones stay good.
  std::optional<KubeconfigLock> lock;
  if (!cfg_.kubeconfigFile.empty()) {
    auto l = KubeconfigLock::Acquire(cfg_.kubeconfigFile);
    if (!l) return util::Fail(util::Wrap(l.error(), "could not persist new tokens"));
    // Declared outside this block so that it lasts until refresh returns, by whatever path: the
    // lock covers the requests to the issuer as well as the write.
    lock.emplace(std::move(*l));
  }
  auto endpoint = tokenEndpoint(do_, cfg_.issuerURL);
  if (!endpoint) return util::Fail(endpoint.error());
  // As the Go OAuth2 client: the client's credentials in a basic header
  // first, in the form when that fails.
  auto r = postRefresh(do_, *endpoint, cfg_, true);
  // Any failure of the first attempt leads here, a transport error included. If both fail, the
  // caller sees the error of the second.
  if (!r) r = postRefresh(do_, *endpoint, cfg_, false);
  if (!r) return util::Fail(r.error());
  auto fields = tokenFields(*r);
  if (!fields) {
    return util::Failf("failed to refresh token at {}: {}",
                       util::GoQuote(util::RedactedURL(*endpoint)), fields.error().Text());
  }
  auto str = [&](const char* key) {
    auto it = fields->find(key);
    return it != fields->end() ? it->second : std::string();
  };
  // Only its presence is checked; the access token itself is not kept.
  if (str("access_token").empty()) {
    return util::Failf(
        "failed to refresh token at {}: oauth2: server response missing access_token",
        util::GoQuote(util::RedactedURL(*endpoint)));
  }
  std::string idToken = str("id_token");
  if (idToken.empty()) {
    return util::Failf(
        "token response from {} did not contain an id_token, either the scope \"openid\" wasn't "
        "requested upon login, or the provider doesn't support id_tokens as part of the refresh "
        "response",
        util::GoQuote(util::RedactedURL(*endpoint)));
  }
  std::string refreshToken = str("refresh_token");
  // An issuer may leave out refresh_token when the old one remains in use, so the old one is
  // carried over and written back with the new id-token.
  if (refreshToken.empty()) refreshToken = cfg_.refreshToken;
  if (!cfg_.kubeconfigFile.empty()) {
    // Comes before cfg_ is touched: if the write fails, the call fails and the tokens in memory
    // are still the old ones.
    auto st = WriteAuthProviderConfig(cfg_.kubeconfigFile, cfg_.user,
                                      {{"id-token", idToken}, {"refresh-token", refreshToken}});
    if (!st) return util::Fail(util::Wrap(st.error(), "could not persist new tokens"));
  }
  cfg_.idToken = std::move(idToken);
  // The cached expiry belongs to the token just replaced. If it stayed, IDToken would judge the
  // new token by the old exp and refresh on every call.
  expiry_.reset();
  cfg_.refreshToken = std::move(refreshToken);
  LogV(4, "refreshed the oidc id-token of user " + util::GoQuote(cfg_.user) + " at " +
              util::GoQuote(util::RedactedURL(*endpoint)));
  return {};
}

}  // namespace drel::kube
