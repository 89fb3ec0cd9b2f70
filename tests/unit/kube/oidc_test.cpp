/*
 * Checks how an OIDC id-token is judged, refreshed at an issuer and written back into a
 * kubeconfig. The fixture puts a kubeconfig into a temporary directory and gives the provider a
 * fake issuer and a clock the tests can move; the tests then look at the token returned, the
 * requests recorded and the file. A refresh runs in a fixed order: lock the kubeconfig, GET the
 * discovery document, POST the refresh token, write the new tokens. Failure cases plant the word
 * SECRET in tokens and answers, so an error text that quotes one is caught. The last tests call
 * the rewriting of the kubeconfig directly, with no provider.
 */
#include "kube/oidc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kube/kubeconfig_write.h"
#include "tempdir.h"
#include "unprivileged.h"
#include "util/base64.h"
#include "util/file.h"
#include "util/json.h"
#include "util/yaml.h"

namespace drel::kube {
namespace {

using testing::TempDir;
using util::Json;

// The parts are encoded with the URL alphabet and no padding; the cases below show that padding or
// the standard alphabet is refused. The last part is a constant, so no test here depends on a
// signature that verifies.
std::string jwt(const std::string& claims) {
  return util::Base64RawURLEncode(R"({"alg":"none"})") + "." + util::Base64RawURLEncode(claims) +
         ".c2ln";
}

// The exp claims below are chosen around this instant: 1800003600 is an hour later, 1799999999 one
// second earlier.
const WallTime kNow = WallTime(std::chrono::seconds(1'800'000'000));

// A token counts as valid only when exp is more than ten seconds ahead: 1800000010 is exactly ten
// and fails, 1800000011 passes. Values outside the integer range must not wrap round, so 1e300 is
// far in the future and -1e300 long past. A missing exp means expired, which is no error, while a
// null or a word is one.
TEST(OIDC, IDTokenExpiry) {
  struct Case {
    std::string name, token;
    // Compared only when err is empty; the error cases carry false as a filler.
    bool valid;
    std::string err;  // when not empty, an error containing it
  } cases[] = {
      {"an hour ahead", jwt(R"({"exp":1800003600,"sub":"SECRET-SUB"})"), true, ""},
      {"passed", jwt(R"({"exp":1799999999})"), false, ""},
      {"within the ten seconds of margin", jwt(R"({"exp":1800000010})"), false, ""},
      {"just beyond the margin", jwt(R"({"exp":1800000011})"), true, ""},
      {"a fractional exp is cut to seconds", jwt(R"({"exp":1800000011.9})"), true, ""},
      {"a quoted number", jwt(R"({"exp":"1800003600"})"), true, ""},
      {"far beyond any integer", jwt(R"({"exp":1e300})"), true, ""},
      {"a quoted number beyond any integer", jwt(R"({"exp":"18446744073709551616"})"), true, ""},
      {"before the epoch", jwt(R"({"exp":-1e300})"), false, ""},
      {"no exp is long expired", jwt(R"({"sub":"x"})"), false, ""},
      {"two parts", "SECRET.SECRET", false, "ID Token is not a valid JWT"},
      {"four parts", "a.b.c.SECRET", false, "ID Token is not a valid JWT"},
      {"padding is not allowed", "a." + util::Base64Encode(R"({"exp":10})") + ".c", false,
       "illegal base64 data at input byte"},
      {"standard alphabet is not allowed", "a.e30+SECRET.c", false,
       "illegal base64 data at input byte 3"},
      {"payload not JSON", "a." + util::Base64RawURLEncode("SECRET{") + ".c", false,
       "parsing claims: the payload of the ID Token is not a JSON object"},
      {"payload an array", "a." + util::Base64RawURLEncode("[1]") + ".c", false, "parsing claims"},
      {"exp a word", jwt(R"({"exp":"SECRET"})"), false,
       "parsing claims: the exp claim of the ID Token is not a number"},
      {"exp null", jwt(R"({"exp":null})"), false, "parsing claims"},
  };
  for (const auto& c : cases) {
    auto r = IDTokenStillValid(c.token, kNow);
    // An expired token is a successful answer of false; only a token that cannot be read gives an
    // error. The two need separate checks because the provider refreshes after the first and fails
    // on the second.
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
      EXPECT_EQ(*r, c.valid) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // Offsets in the text count from zero within the payload: in a.e30+SECRET.c the payload is
      // e30+SECRET, and its + is byte 3.
      EXPECT_NE(r.error().Text().find(c.err), std::string::npos)
          << c.name << ": " << r.error().Text();
      // Error texts may say what is wrong with a token but must not quote any of it.
      EXPECT_EQ(r.error().Text().find("SECRET"), std::string::npos) << c.name;
    }
  }
}

// An issuer in memory: answers and records what it was sent.
struct FakeIssuer {
  // Kept in order of arrival, so tests can index it: a plain refresh leaves the GET at 0 and the
  // POST at 1.
  std::vector<IssuerRequest> requests;
  IssuerResponse discovery{200, R"({"token_endpoint":"https://idp/token"})", "application/json"};
  IssuerResponse token{200,
                       R"({"access_token":"at","token_type":"Bearer","id_token":"NEW-ID",)"
                       R"("refresh_token":"NEW-RT"})",
                       "application/json"};
  // Makes a POST with basic credentials fail with 401, while one without them still gets the token
  // answer.
  bool basicRefused = false;

  // The function keeps a pointer to this object, so the issuer has to outlive the provider that
  // holds it. Assigning a new FakeIssuer to the same variable is fine, as the address stays.
  IssuerDoFunc Func() {
    return [this](const IssuerRequest& r) -> util::Result<IssuerResponse> {
      // Recorded before the answer is chosen, so refused requests count too.
      requests.push_back(r);
      // Any GET gets the discovery document whatever its URL, which is why a test has to check the
      // URL itself.
      if (r.method == "GET") return discovery;
      if (basicRefused && r.basicAuth) {
        return IssuerResponse{401, R"({"error":"invalid_client"})", "application/json"};
      }
      return token;
    };
  }
};

// User u is second in the list, so tests edit users[1] and can see that users[0] stays as it was.
// The space in the client ID and the & in the secret make missing form encoding visible, and
// extra-scopes is a key that a refresh must carry over.
constexpr const char* kOIDCKubeconfig = R"(apiVersion: v1
kind: Config
clusters:
- name: c
  cluster: {server: "https://h"}
users:
- name: other
  user: {token: other-token}
- name: u
  user:
    auth-provider:
      name: oidc
      config: {idp-issuer-url: "https://idp/", client-id: "my client", client-secret: "S&CRET-CS",
               id-token: OLD, refresh-token: "SECRET-RT", extra-scopes: groups}
contexts:
- name: x
  context: {cluster: c, user: u}
current-context: x
)";

// The order of the members matters: file_ is written into dir_, so dir_ has to be built first.
// Providers made here point to issuer_ and now_ and must not outlive the fixture.
class OIDCProviderTest : public ::testing::Test {
 protected:
  // Repeats the values of the kubeconfig by hand instead of parsing it, so a test can pick the
  // id-token or change a field without touching the file.
  OIDCConfig config(std::string idToken) {
    OIDCConfig c;
    c.issuerURL = "https://idp/";
    c.clientID = "my client";
    c.clientSecret = "S&CRET-CS";
    c.idToken = std::move(idToken);
    c.refreshToken = "SECRET-RT";
    c.kubeconfigFile = file_;
    c.user = "u";
    return c;
  }
  std::unique_ptr<OIDCProvider> provider(OIDCConfig c) {
    // The clock reads now_ at each call, so a test that changes now_ moves the time of a provider
    // that already exists.
    return std::make_unique<OIDCProvider>(std::move(c), issuer_.Func(), [this] { return now_; });
  }
  // Reads the file anew at each call. Both results are dereferenced directly, so the file has to
  // exist and parse.
  Json written() { return *util::YAMLToJSON(*util::ReadFile(file_)); }

  TempDir dir_;
  // The mode is compared after a refresh, so a rewrite that falls back to 0600 or 0644 shows up.
  std::string file_ = dir_.Write("config", kOIDCKubeconfig, 0640);
  FakeIssuer issuer_;
  WallTime now_ = kNow;
};

TEST_F(OIDCProviderTest, AValidTokenIsUsedWithoutAskingTheIssuer) {
  std::string valid = jwt(R"({"exp":1800003600})");
  auto p = provider(config(valid));
  auto t = p->IDToken();
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(*t, valid);
  EXPECT_TRUE(issuer_.requests.empty());
  // Compared as text, not as parsed YAML: a rewrite that only changed the layout would fail here.
  EXPECT_EQ(*util::ReadFile(file_), kOIDCKubeconfig);
}

TEST_F(OIDCProviderTest, AnExpiredTokenIsRefreshedOnceAndWrittenBack) {
  // An exp of 1 is one second after the epoch, so the token is expired at kNow.
  auto p = provider(config(jwt(R"({"exp":1})")));
  auto t = p->IDToken();
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(*t, "NEW-ID");
  ASSERT_EQ(issuer_.requests.size(), 2u);
  EXPECT_EQ(issuer_.requests[0].method, "GET");
  // The issuer URL ends in a slash, and the path is joined without doubling it.
  EXPECT_EQ(issuer_.requests[0].url, "https://idp/.well-known/openid-configuration");
  const IssuerRequest& post = issuer_.requests[1];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.url, "https://idp/token");
  EXPECT_TRUE(post.basicAuth);
  // ID and secret are form-encoded before they go into the header: the space turns into + and the
  // & into %26.
  EXPECT_EQ(post.basicUser, "my+client");
  EXPECT_EQ(post.basicPassword, "S%26CRET-CS");
  // With the credentials in the header, the body carries none.
  EXPECT_EQ(post.body, "grant_type=refresh_token&refresh_token=SECRET-RT");

  Json cfg = written();
  Json ap = cfg["users"][1]["user"]["auth-provider"]["config"];
  EXPECT_EQ(ap["id-token"], "NEW-ID");
  EXPECT_EQ(ap["refresh-token"], "NEW-RT");
  // Keys that the refresh does not set, and the entries of other users, have to survive the
  // rewrite.
  EXPECT_EQ(ap["extra-scopes"], "groups");
  EXPECT_EQ(cfg["users"][0]["user"]["token"], "other-token");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A long run outlives more than one id-token: the expiry is checked before
// every request, and each expired token is refreshed.
TEST_F(OIDCProviderTest, EveryExpiredTokenIsRefreshed) {
  // Builds a token answer whose id-token expires at exp and whose refresh token is rt, so each
  // round can be told apart by both.
  auto answer = [](int exp, const std::string& rt) {
    return IssuerResponse{200,
                          R"({"access_token":"at","id_token":")" +
                              jwt(R"({"exp":)" + std::to_string(exp) + "}") +
                              R"(","refresh_token":")" + rt + R"("})",
                          "application/json"};
  };
  // The same instant as kNow, as a plain number of seconds; adding 1800 still fits a 32-bit int.
  const int t0 = 1'800'000'000;
  issuer_.token = answer(t0 + 600, "RT-2");
  auto p = provider(config(jwt(R"({"exp":1})")));
  auto first = p->IDToken();
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(issuer_.requests.size(), 2u);

  // The token expires at 600 s, so 100 s are left and no request may be sent.
  now_ = kNow + std::chrono::seconds(500);  // still good
  auto same = p->IDToken();
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *first);
  EXPECT_EQ(issuer_.requests.size(), 2u);

  issuer_.token = answer(t0 + 1800, "RT-3");
  // Only 5 s are left, less than the ten of margin, so the token counts as expired although its
  // exp has not passed.
  now_ = kNow + std::chrono::seconds(595);  // within the margin before exp
  auto second = p->IDToken();
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_NE(*second, *first);
  // The second refresh asks for the discovery document again: requests 2 and 3 are its GET and its
  // POST.
  ASSERT_EQ(issuer_.requests.size(), 4u);
  // The second refresh spends the refresh token the first one brought.
  EXPECT_EQ(issuer_.requests[3].body, "grant_type=refresh_token&refresh_token=RT-2");
  EXPECT_EQ(written()["users"][1]["user"]["auth-provider"]["config"]["refresh-token"], "RT-3");
}

TEST_F(OIDCProviderTest, RefreshWithoutANewRefreshTokenKeepsTheOldOne) {
  issuer_.token.body = R"({"access_token":"at","id_token":"NEW-ID"})";
  // An empty id-token leads to a refresh, unlike a malformed one, which is an error even when a
  // refresh token is at hand.
  auto p = provider(config(""));  // no id-token at all: refreshed as well
  ASSERT_TRUE(p->IDToken());
  EXPECT_EQ(written()["users"][1]["user"]["auth-provider"]["config"]["refresh-token"], "SECRET-RT");
}

TEST_F(OIDCProviderTest, TokenAnswersAsFormsAreReadLikeJSON) {
  // A form is recognised by its content type, with or without parameters after it, and text/plain
  // is read as a form as well.
  for (const char* type : {"application/x-www-form-urlencoded; charset=utf-8", "text/plain"}) {
    issuer_ = FakeIssuer();
    issuer_.token = {200, "access_token=at&id_token=NEW%2BID&refresh_token=NEW+RT", type};
    auto t = provider(config(jwt(R"({"exp":1})")))->IDToken();
    ASSERT_TRUE(t) << type << ": " << t.error().Text();
    // Form decoding at work: %2B gives a literal +, while a bare + in the refresh token gives a
    // space.
    EXPECT_EQ(*t, "NEW+ID") << type;
    EXPECT_EQ(written()["users"][1]["user"]["auth-provider"]["config"]["refresh-token"], "NEW RT");
  }
}

TEST_F(OIDCProviderTest, ClientCredentialsMoveIntoTheFormWhenTheHeaderIsRefused) {
  issuer_.basicRefused = true;
  auto p = provider(config(jwt(R"({"exp":1})")));
  auto t = p->IDToken();
  ASSERT_TRUE(t) << t.error().Text();
  // The GET, the POST refused with 401, and a second POST with the credentials in its body.
  ASSERT_EQ(issuer_.requests.size(), 3u);
  EXPECT_FALSE(issuer_.requests[2].basicAuth);
  // The fields come in alphabetical order, which this exact comparison depends on.
  EXPECT_EQ(issuer_.requests[2].body,
            "client_id=my+client&client_secret=S%26CRET-CS&grant_type=refresh_token&"
            "refresh_token=SECRET-RT");
}

TEST_F(OIDCProviderTest, FailuresNameTheIssuerAndNoSecret) {
  std::string expired = jwt(R"({"exp":1})");
  // The description repeats the refresh token, as an issuer might. Only the error code,
  // invalid_grant, may reach the error text.
  const std::string echo = R"({"error":"invalid_grant","error_description":"SECRET-RT is bad"})";
  struct Case {
    std::string name;
    std::string idToken, refreshToken;
    // Left as {} where the good answer of the fake should stand; the loop recognises that by a
    // status of 0.
    IssuerResponse discovery, token;
    std::string want;
  } cases[] = {
      {"expired, nothing to refresh with",
       expired,
       "",
       {},
       {},
       "No valid id-token, and cannot refresh without refresh-token"},
      {"not a JWT, even with a refresh token",
       "SECRET-ID",
       "SECRET-RT",
       {},
       {},
       "ID Token is not a valid JWT"},
      {"discovery fails",
       expired,
       "SECRET-RT",
       {500, "SECRET-RT", "text/plain"},
       {},
       "oidc: failed to query metadata endpoint \"https://idp/.well-known/openid-configuration\": "
       "the issuer answered HTTP 500"},
      {"discovery not JSON",
       expired,
       "SECRET-RT",
       {200, "{SECRET-RT", "application/json"},
       {},
       "oidc: failed to decode provider discovery object from "
       "\"https://idp/.well-known/openid-configuration\""},
      {"discovery without token endpoint",
       expired,
       "SECRET-RT",
       {200, R"({"issuer":"https://idp"})", "application/json"},
       {},
       "doesn't contain a token_endpoint"},
      {"token endpoint refuses",
       expired,
       "SECRET-RT",
       {},
       {400, echo, "application/json"},
       "failed to refresh token at \"https://idp/token\": the issuer answered HTTP 400 "
       "\"invalid_grant\""},
      {"token answer not JSON",
       expired,
       "SECRET-RT",
       {},
       {200, "SECRET-RT", "text/html"},
       "failed to refresh token at \"https://idp/token\": the answer is not a JSON object"},
      {"token answer a broken form",
       expired,
       "SECRET-RT",
       {},
       {200, "access_token=SECRET-AT&id_token=SECRET%zz", "application/x-www-form-urlencoded"},
       "failed to refresh token at \"https://idp/token\": the answer is not a valid form"},
      {"token answer without access token",
       expired,
       "SECRET-RT",
       {},
       {200, R"({"id_token":"SECRET-ID"})", "application/json"},
       "oauth2: server response missing access_token"},
      {"token answer without id token",
       expired,
       "SECRET-RT",
       {},
       {200, R"({"access_token":"SECRET-AT","refresh_token":"SECRET-RT2"})", "application/json"},
       "token response from \"https://idp/token\" did not contain an id_token"},
  };
  for (const auto& c : cases) {
    // Starts each case from the good answers and an empty request list, so nothing carries over
    // from the case before.
    issuer_ = FakeIssuer();
    if (c.discovery.status != 0) issuer_.discovery = c.discovery;
    if (c.token.status != 0) issuer_.token = c.token;
    OIDCConfig cfg = config(c.idToken);
    // Set after config(), which fills in a refresh token; the first case needs it empty.
    cfg.refreshToken = c.refreshToken;
    auto t = provider(cfg)->IDToken();
    ASSERT_FALSE(t) << c.name;
    std::string text = t.error().Text();
    EXPECT_NE(text.find(c.want), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << c.name << ": " << text;
    // The client secret is spelled S&CRET-CS, so the search for SECRET misses it. Its tail also
    // matches the encoded form, S%26CRET-CS.
    EXPECT_EQ(text.find("CRET-CS"), std::string::npos) << c.name << ": " << text;
    // No failure may leave a changed file, not even one that comes after the issuer has answered.
    EXPECT_EQ(*util::ReadFile(file_), kOIDCKubeconfig) << c.name;
  }
}

TEST_F(OIDCProviderTest, AFailedWriteBackFailsTheRefresh) {
  OIDCConfig cfg = config(jwt(R"({"exp":1})"));
  // The directory gone does not exist, so no file can be opened or created in it.
  cfg.kubeconfigFile = dir_.path() + "/gone/config";
  auto t = provider(cfg)->IDToken();
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().Text().find("could not persist new tokens: open"), std::string::npos)
      << t.error().Text();
  // Both new tokens, NEW-ID and NEW-RT, begin with this prefix.
  EXPECT_EQ(t.error().Text().find("NEW-"), std::string::npos);
}

// Another program holds the kubeconfig's lock: nothing is refreshed (the
// refresh token stays unspent) and nothing is written; the lock stays theirs.
TEST_F(OIDCProviderTest, AnExistingLockIsHonoured) {
  // The lock is a file beside the kubeconfig with .lock added to the name. That it exists is
  // enough; it is empty here.
  std::string lock = dir_.Write("config.lock", "");
  auto t = provider(config(jwt(R"({"exp":1})")))->IDToken();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "could not persist new tokens: open " + lock + ": file exists");
  // Not even discovery was asked for, so the lock is taken before the first request.
  EXPECT_TRUE(issuer_.requests.empty());
  EXPECT_EQ(*util::ReadFile(file_), kOIDCKubeconfig);
  EXPECT_TRUE(util::PathExists(lock));
}

// The file is rewritten where it is: another name of it (a hard link, a
// symbolic link) sees the new tokens, and owner and mode stay. The lock is
// gone afterwards.
TEST_F(OIDCProviderTest, TheFileIsRewrittenInPlace) {
  std::string hard = dir_.path() + "/hard-link";
  std::string soft = dir_.path() + "/symlink";
  ASSERT_EQ(::link(file_.c_str(), hard.c_str()), 0);
  ASSERT_EQ(::symlink(file_.c_str(), soft.c_str()), 0);
  // Owned by someone else, as when root refreshes a user's kubeconfig.
  if (::geteuid() == 0) {
    // Only root may give a file away. For other users the owner checks below still run, with their
    // own id.
    ASSERT_EQ(::chown(file_.c_str(), 4321, 4321), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);

  OIDCConfig c = config(jwt(R"({"exp":1})"));
  // The provider gets the symbolic link, so it has to follow it and must not put a regular file in
  // its place.
  c.kubeconfigFile = soft;
  auto t = provider(c)->IDToken();
  ASSERT_TRUE(t) << t.error().Text();

  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  // The same inode means the bytes went into the existing file. A new file renamed over it would
  // have another inode, and the hard link would keep the old tokens.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // The two names are the file and its hard link; a symbolic link is not counted.
  EXPECT_EQ(after.st_nlink, 2u);
  auto viaLink = util::YAMLToJSON(*util::ReadFile(hard));
  EXPECT_EQ((*viaLink)["users"][1]["user"]["auth-provider"]["config"]["id-token"], "NEW-ID");
  // The lock could be named after the link or after its target, so both places are checked.
  EXPECT_FALSE(util::PathExists(soft + ".lock"));
  EXPECT_FALSE(util::PathExists(file_ + ".lock"));
}

// Root writes into any directory, so the case runs as an unprivileged user.
TEST(KubeconfigWrite, AFileInADirectoryThatCannotBeWrittenIsRewrittenInPlace) {
  testing::AsUnprivilegedUser([] {
    // Created inside the callback, so that the directory belongs to the user the callback runs as.
    TempDir dir;
    std::string file = dir.Write("sub/config", kOIDCKubeconfig, 0600);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ::chmod((dir.path() + "/sub").c_str(), 0500);
    // The directory really is closed to this user.
    EXPECT_NE(::access((dir.path() + "/sub").c_str(), W_OK), 0);
    // Mode 0500 forbids new names in the directory, so no lock file can be created there. The
    // write has to succeed all the same, as the file itself is writable.
    auto st = WriteAuthProviderConfig(file, "u", {{"id-token", "NEW"}});
    ::chmod((dir.path() + "/sub").c_str(), 0700);
    // Asserted only once the directory is open again: a failed ASSERT returns at once, and files
    // in a closed directory could not be removed.
    ASSERT_TRUE(st) << st.error().Text();
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ((*util::YAMLToJSON(*util::ReadFile(
                  file)))["users"][1]["user"]["auth-provider"]["config"]["id-token"],
              "NEW");
  });
}

TEST(KubeconfigWrite, SetsTheProviderConfigAndKeepsTheRest) {
  // The name u appears twice: the first entry is the one changed, and the second must stay as it
  // is. The other fields are there to be lost by a rewrite that keeps only what it knows.
  const std::string extras = R"(apiVersion: v1
kind: Config
custom-key: {keep: [1, two]}
preferences: {colors: true}
clusters: [{name: c, cluster: {server: "https://h", extensions: [{name: e, extension: {a: 1}}]}}]
users:
- name: other
  user: {token: other-token}
- name: u
  user:
    auth-provider: {name: oidc, config: {client-id: c, id-token: OLD, idp-issuer-url: "https://i"}}
    unknown-field: kept
- name: u
  user: {token: second-entry-of-the-name}
contexts: [{name: x, context: {cluster: c, user: u}}]
current-context: x
)";
  struct Case {
    std::string name, text, user;
    std::string want;  // error text, or "" for success
  } cases[] = {
      {"everything else is kept", extras, "u", ""},
      {"unknown user", extras, "nobody", "user \"nobody\" is not in the kubeconfig"},
      {"user without provider", extras, "other", "user \"other\" has no auth-provider"},
      {"no users at all", "clusters: []\n", "u", "is not in the kubeconfig"},
      {"not a mapping", "- SECRET\n", "u", "a kubeconfig must be a mapping"},
      {"broken YAML", "users: [{name: u, user: {token: \"SECRET\\q\"}}]\n", "u", "line 1"},
  };
  for (const auto& c : cases) {
    // The provider config above has an id-token but no refresh-token, so one key is replaced and
    // the other added.
    auto out = SetAuthProviderConfig(c.text, c.user, {{"id-token", "NEW"}, {"refresh-token", "R"}});
    if (!c.want.empty()) {
      ASSERT_FALSE(out) << c.name;
      EXPECT_NE(out.error().Text().find(c.want), std::string::npos)
          << c.name << ": " << out.error().Text();
      EXPECT_EQ(out.error().Text().find("SECRET"), std::string::npos) << c.name;
      continue;
    }
    ASSERT_TRUE(out) << c.name << ": " << out.error().Text();
    Json before = *util::YAMLToJSON(c.text);
    Json after = *util::YAMLToJSON(*out);
    // The expected document is the input with just these two keys changed, so a dropped or altered
    // field shows as a difference. Comparing parsed values leaves the YAML layout free.
    Json want = before;
    want["users"][1]["user"]["auth-provider"]["config"]["id-token"] = "NEW";
    want["users"][1]["user"]["auth-provider"]["config"]["refresh-token"] = "R";
    EXPECT_EQ(after, want) << c.name << ":\n" << *out;
  }
}

}  // namespace
}  // namespace drel::kube
