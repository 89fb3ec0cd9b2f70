// kubectl and tarn-addon side by side on the same kubeconfigs: the same
// credential must reach the server through the same proxy (or none), and
// both must succeed or fail alike.
//
// The emulator accepts only its own token and client certificate (and the
// tokens a test adds under a name), so each case puts the right credential in
// one source and a wrong one in another: which of the two programs succeed
// tells which credential was sent, and the emulator's request log names the
// identity each request carried. Exec plugins record what they were given,
// and recording proxies record which tunnels they opened.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "e2e/commands_fixture.h"
#include "e2e/harness/oidc_issuer.h"
#include "util/base64.h"
#include "util/file.h"
#include "util/yaml.h"

namespace drel::e2e {
namespace {

// A proxy on 127.0.0.1 that tunnels every connection to the emulator's port
// on 127.0.0.1, whatever host the client named, and records the targets
// ("host:port") it was asked for. Speaks HTTP CONNECT or SOCKS5.
class RecordingProxy {
 public:
  enum class Kind { kHTTP, kSOCKS5 };
  RecordingProxy(Kind kind, int upstreamPort) : kind_(kind), upstream_(upstreamPort) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
      throw std::runtime_error("proxy: cannot listen");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~RecordingProxy() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (auto& t : conns_) t.join();
  }
  std::string URL() const {
    return std::string(kind_ == Kind::kHTTP ? "http" : "socks5") +
           "://127.0.0.1:" + std::to_string(port_);
  }
  std::vector<std::string> Targets() {
    std::lock_guard l(mu_);
    return targets_;
  }
  void Clear() {
    std::lock_guard l(mu_);
    targets_.clear();
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      conns_.emplace_back([this, c] { serve(c); });
    }
  }

  static bool readExact(int fd, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(fd, buf + got, n - got);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }

  std::string handshake(int c) {
    if (kind_ == Kind::kHTTP) {
      std::string head;
      char ch;
      while (head.find("\r\n\r\n") == std::string::npos && ::read(c, &ch, 1) == 1) head += ch;
      if (!head.starts_with("CONNECT ")) return "";
      std::string target = head.substr(8, head.find(' ', 8) - 8);
      const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
      if (::write(c, ok, sizeof ok - 1) < 0) return "";
      return target;
    }
    unsigned char b[262];
    if (!readExact(c, b, 2) || b[0] != 5 || !readExact(c, b + 2, b[1])) return "";
    unsigned char noAuth[] = {5, 0};
    if (::write(c, noAuth, 2) != 2 || !readExact(c, b, 4) || b[1] != 1) return "";
    std::string host;
    if (b[3] == 1) {
      unsigned char ip[4];
      if (!readExact(c, ip, 4)) return "";
      host = fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]);
    } else if (b[3] == 3) {
      unsigned char n;
      if (!readExact(c, &n, 1) || !readExact(c, b, n)) return "";
      host.assign(reinterpret_cast<char*>(b), n);
    } else {
      return "";
    }
    unsigned char p[2];
    if (!readExact(c, p, 2)) return "";
    unsigned char ok[] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    if (::write(c, ok, sizeof ok) != sizeof ok) return "";
    return host + ":" + std::to_string(p[0] * 256 + p[1]);
  }

  void serve(int c) {
    std::string target = handshake(c);
    int u = -1;
    if (!target.empty()) {
      {
        std::lock_guard l(mu_);
        targets_.push_back(target);
      }
      u = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(uint16_t(upstream_));
      if (::connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(u);
        u = -1;
      }
    }
    if (u >= 0) {
      pollfd fds[2] = {{c, POLLIN, 0}, {u, POLLIN, 0}};
      char buf[16384];
      while (!stop_ && ::poll(fds, 2, 200) >= 0) {
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
          if (fds[i].revents == 0) continue;
          ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
          done = n <= 0 || ::write(fds[1 - i].fd, buf, size_t(n)) != n;
        }
        if (done) break;
      }
      ::close(u);
    }
    ::close(c);
  }

  Kind kind_;
  int upstream_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> conns_;
  std::mutex mu_;
  std::vector<std::string> targets_;
};

// What one program did with a kubeconfig.
struct Outcome {
  RunResult run;
  std::vector<std::string> proxyTargets;
  std::string execInfo;  // KUBERNETES_EXEC_INFO as the plugin saw it ("" = plugin not run)
  std::string pluginVar;
  std::set<std::string> users;  // the identities the emulator logged
};

class KubeAuthTest : public CommandsTest {
 protected:
  static void SetUpTestSuite() { StartEmulator(""); }

  void SetUp() override {
    CommandsTest::SetUp();
    dir_ = std::make_unique<TempDir>("drel-kube-auth");
    plugin_ =
        dir_->Write("plugin.sh",
                    "#!/bin/sh\n"
                    "printf '%s' \"$KUBERNETES_EXEC_INFO\" > \"$RECORD_DIR/exec-info\"\n"
                    "env | grep -c '^PLUGIN_TOKEN=' > \"$RECORD_DIR/plugin-var-count\"\n"
                    "printf '{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"kind\":"
                    "\"ExecCredential\",\"status\":{\"token\":\"%s\"}}\\n' \"$PLUGIN_TOKEN\"\n");
    ::chmod(plugin_.c_str(), 0700);
    port_ = std::stoi(emu_->URL().substr(emu_->URL().rfind(':') + 1));
  }

  // The emulator's cluster entry (server and CA) with a user and cluster edits.
  std::string kubeconfig(const std::string& name, const Json& user,
                         const Json& clusterEdits = Json::object()) {
    auto k = util::YAMLToJSON(*util::ReadFile(emu_->KubeconfigPath()));
    Json cluster = (*k)["clusters"][0]["cluster"];
    for (const auto& [key, v] : clusterEdits.items()) {
      if (v.is_null()) {
        cluster.erase(key);
      } else {
        cluster[key] = v;
      }
    }
    Json cfg = {{"apiVersion", "v1"},
                {"kind", "Config"},
                {"clusters", Json::array({{{"name", "c"}, {"cluster", cluster}}})},
                {"users", Json::array({{{"name", "u"}, {"user", user}}})},
                {"contexts",
                 Json::array({{{"name", "x"}, {"context", {{"cluster", "c"}, {"user", "u"}}}}})},
                {"current-context", "x"}};
    return dir_->Write(name, util::MarshalJSON(cfg));
  }

  Json exec(const std::string& pluginToken, bool provideClusterInfo = false) {
    return {{"apiVersion", "client.authentication.k8s.io/v1"},
            {"command", plugin_},
            {"interactiveMode", "Never"},
            {"provideClusterInfo", provideClusterInfo},
            {"env", Json::array({{{"name", "PLUGIN_TOKEN"}, {"value", pluginToken}}})}};
  }

  // Runs kubectl, or tarn-addon, on the kubeconfig with extra environment.
  Outcome run(bool kubectl, const std::string& path,
              std::map<std::string, std::optional<std::string>> env,
              RecordingProxy* proxy = nullptr) {
    if (proxy != nullptr) proxy->Clear();
    TempDir record("drel-kube-auth-record");
    env["RECORD_DIR"] = record.Path();
    for (const char* n : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY",
                          "no_proxy", "ALL_PROXY", "all_proxy"}) {
      env.try_emplace(n, std::nullopt);
    }
    Outcome o;
    emu_->ClearRequests();
    RunOptions ro;
    ro.env = env;
    ro.home = home_->Path();
    ro.cwd = home_->Path();
    ro.timeout = std::chrono::milliseconds(40000);
    if (kubectl) {
      ro.args = {"--kubeconfig", path, "get", "namespaces", "-o", "name", "--request-timeout=20s"};
      o.run = e2e::Run(Kubectl(), ro);
    } else {
      home_->Write(".config/tarn/config.yaml", HostConfig(path, "x"));
      ro.env["TARN_CONFIG"] = std::nullopt;
      ro.args = {"repository", "list"};
      o.run = e2e::Run(TarnAddon(), ro);
    }
    if (proxy != nullptr) o.proxyTargets = proxy->Targets();
    if (auto info = util::ReadFile(record.Path() + "/exec-info")) o.execInfo = *info;
    if (auto n = util::ReadFile(record.Path() + "/plugin-var-count")) o.pluginVar = *n;
    Json log = emu_->Requests();
    for (const Json& r : log["requests"]) o.users.insert(r.value("user", ""));
    return o;
  }

  // Both programs on the same kubeconfig and environment; they must agree.
  void sideBySide(const std::string& name, const std::string& path, bool wantOK,
                  std::map<std::string, std::optional<std::string>> env = {},
                  RecordingProxy* proxy = nullptr, std::vector<std::string> wantTargets = {}) {
    SCOPED_TRACE(name);
    Outcome k = run(true, path, env, proxy);
    Outcome t = run(false, path, env, proxy);
    EXPECT_EQ(k.run.exitCode == 0, wantOK) << "kubectl: " << k.run.err;
    EXPECT_EQ(t.run.exitCode == 0, wantOK) << "tarn-addon: " << t.run.err;
    EXPECT_EQ(t.execInfo, k.execInfo);
    EXPECT_EQ(t.pluginVar, k.pluginVar);
    EXPECT_EQ(t.users, k.users);
    if (proxy != nullptr) {
      // kubectl may open more than one connection; what matters is where to.
      std::set<std::string> kt(k.proxyTargets.begin(), k.proxyTargets.end());
      std::set<std::string> tt(t.proxyTargets.begin(), t.proxyTargets.end());
      EXPECT_EQ(tt, kt);
      EXPECT_EQ(tt, std::set<std::string>(wantTargets.begin(), wantTargets.end()));
    }
  }

  std::unique_ptr<TempDir> dir_;
  std::string plugin_;
  int port_ = 0;
};

TEST_F(KubeAuthTest, CredentialsReachTheServerAsWithKubectl) {
  const std::string good = emu_->Token(), bad = "wrong-token-0000";
  std::string goodFile = dir_->Write("good-token", good + "\n");
  std::string badFile = dir_->Write("bad-token", bad + "\n");

  // The kubeconfig's exec env replaces the caller's variable of the same name.
  sideBySide("exec env overrides the environment", kubeconfig("exec-env", {{"exec", exec(good)}}),
             true, {{"PLUGIN_TOKEN", bad}, {"KUBERNETES_EXEC_INFO", "stale"}});
  sideBySide("exec env, wrong token in the kubeconfig",
             kubeconfig("exec-env-bad", {{"exec", exec(bad)}}), false, {{"PLUGIN_TOKEN", good}});

  // token and tokenFile: the file wins.
  sideBySide("tokenFile wins over token",
             kubeconfig("tf1", {{"token", bad}, {"tokenFile", goodFile}}), true);
  sideBySide("tokenFile wins over token (wrong file)",
             kubeconfig("tf2", {{"token", good}, {"tokenFile", badFile}}), false);
  sideBySide("an unreadable tokenFile leaves the token",
             kubeconfig("tf3", {{"token", good}, {"tokenFile", dir_->File("missing")}}), true);

  // token and exec: the token is sent and the plugin never runs.
  sideBySide("token beside exec", kubeconfig("te1", {{"token", good}, {"exec", exec(bad)}}), true);
  sideBySide("token beside exec (wrong token)",
             kubeconfig("te2", {{"token", bad}, {"exec", exec(good)}}), false);

  // provideClusterInfo: the plugin sees the same cluster document.
  sideBySide(
      "provideClusterInfo",
      kubeconfig(
          "pci1", {{"exec", exec(good, true)}},
          {{"tls-server-name", "localhost"},
           {"extensions",
            Json::array({{{"name", "client.authentication.k8s.io/exec"},
                          {"extension", {{"zeta", "z"}, {"alpha", {{"b", Json::array({2, 1})}}}}}},
                         {{"name", "other"}, {"extension", 1}}})}}),
      true);
  sideBySide("provideClusterInfo without extension, insecure",
             kubeconfig("pci2", {{"exec", exec(good, true)}},
                        {{"certificate-authority-data", nullptr},
                         {"insecure-skip-tls-verify", true},
                         {"server", emu_->URL() + "/"}}),
             true);

  // Refusals worded as kubectl words them.
  for (const auto& [name, user, want] : std::vector<std::tuple<std::string, Json, std::string>>{
           {"token and password",
            {{"token", good}, {"username", "a"}, {"password", "b"}},
            "more than one authentication method found for u; found [token basicAuth], only one "
            "is allowed"},
           {"gcp", {{"auth-provider", {{"name", "gcp"}}}}, "The gcp auth plugin has been removed."},
           {"azure",
            {{"auth-provider", {{"name", "azure"}}}},
            "The azure auth plugin has been removed."},
           {"unknown provider",
            {{"auth-provider", {{"name", "foo"}}}},
            "no Auth Provider found for name \"foo\""},
       }) {
    std::string path = kubeconfig("refused", user);
    sideBySide(name, path, false);
    EXPECT_NE(run(true, path, {}).run.err.find(want), std::string::npos) << name;
    EXPECT_NE(run(false, path, {}).run.err.find(want), std::string::npos) << name;
  }
}

TEST_F(KubeAuthTest, ProxiesAsWithKubectl) {
  RecordingProxy http(RecordingProxy::Kind::kHTTP, port_);
  RecordingProxy socks(RecordingProxy::Kind::kSOCKS5, port_);
  RecordingProxy other(RecordingProxy::Kind::kHTTP, port_);
  Json token = {{"token", emu_->Token()}};
  std::string port = std::to_string(port_);
  std::string loopback = kubeconfig("loopback", token);
  // A name that resolves nowhere: reachable only through the proxy, which
  // tunnels to the emulator. An unspecified address reaches the emulator
  // directly as well, so there the proxy's record tells the road taken.
  Json insecure = {{"certificate-authority-data", nullptr}, {"insecure-skip-tls-verify", true}};
  Json byName = insecure, byAddress = insecure;
  byName["server"] = "https://emulator.invalid:" + port;
  byAddress["server"] = "https://0.0.0.0:" + port;
  std::string named = kubeconfig("named", token, byName);
  std::string addressed = kubeconfig("addressed", token, byAddress);

  sideBySide("a loopback server is never proxied", loopback, true, {{"HTTPS_PROXY", http.URL()}},
             &http, {});
  sideBySide("localhost is never proxied",
             kubeconfig("localhost", token, {{"server", "https://localhost:" + port}}), true,
             {{"https_proxy", http.URL()}}, &http, {});
  sideBySide("HTTPS_PROXY for a named server", named, true, {{"HTTPS_PROXY", http.URL()}}, &http,
             {"emulator.invalid:" + port});
  sideBySide("HTTP_PROXY is not for https", named, false, {{"HTTP_PROXY", http.URL()}}, &http, {});
  sideBySide("HTTPS_PROXY wins over https_proxy", named, true,
             {{"HTTPS_PROXY", http.URL()}, {"https_proxy", other.URL()}}, &http,
             {"emulator.invalid:" + port});

  struct NoProxy {
    std::string value;
    bool bypass;
  };
  for (const auto& np : std::vector<NoProxy>{{"emulator.invalid", true},
                                             {".invalid", true},
                                             {"*.invalid", true},
                                             {"invalid", true},
                                             {"emulator.invalid:" + port, true},
                                             {"*", true},
                                             {"other.invalid, *.example.com", false},
                                             {".emulator.invalid", false},
                                             {"emulator.invalid:1", false}}) {
    sideBySide("NO_PROXY=" + np.value + " by name", named, !np.bypass,
               {{"HTTPS_PROXY", http.URL()}, {"NO_PROXY", np.value}}, &http,
               np.bypass ? std::vector<std::string>{}
                         : std::vector<std::string>{"emulator.invalid:" + port});
  }
  for (const auto& np : std::vector<NoProxy>{{"0.0.0.0", true},
                                             {"0.0.0.0/8", true},
                                             {"0.0.0.0:" + port, true},
                                             {"0.0.0.1", false},
                                             {"10.0.0.0/8", false},
                                             {"0.0.0.0:1", false}}) {
    sideBySide(
        "no_proxy=" + np.value + " by address", addressed, true,
        {{"HTTPS_PROXY", http.URL()}, {"no_proxy", np.value}}, &http,
        np.bypass ? std::vector<std::string>{} : std::vector<std::string>{"0.0.0.0:" + port});
  }

  // A kubeconfig proxy-url applies even to loopback and overrides the environment.
  sideBySide("proxy-url http", kubeconfig("purl-http", token, {{"proxy-url", http.URL()}}), true,
             {{"HTTPS_PROXY", other.URL()}, {"NO_PROXY", "*"}}, &http, {"127.0.0.1:" + port});
  EXPECT_TRUE(other.Targets().empty());
  sideBySide("proxy-url socks5", kubeconfig("purl-socks", token, {{"proxy-url", socks.URL()}}),
             true, {}, &socks, {"127.0.0.1:" + port});
  Json socksNamed = byName;
  socksNamed["proxy-url"] = socks.URL();
  sideBySide("proxy-url socks5 resolves names at the proxy",
             kubeconfig("purl-socks-named", token, socksNamed), true, {}, &socks,
             {"emulator.invalid:" + port});
}

// The oidc auth-provider: the id-token is the bearer token; an expired one is
// refreshed at the issuer and the new tokens are written back into the
// kubeconfig. The emulator knows each id-token by name, so its request log
// tells which one arrived; the issuer records what each client sent it.
TEST_F(KubeAuthTest, OIDCAsWithKubectl) {
  OIDCIssuer issuer;
  long long now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::string valid = MakeIDToken(now + 3600, "oidc-valid");
  const std::string expired = MakeIDToken(now - 3600, "oidc-expired");
  const std::string fresh = MakeIDToken(now + 7200, "oidc-refreshed");
  // The server would take even the expired token: only the client's own
  // reading of exp keeps it from being sent.
  emu_->AddToken(valid, "oidc-valid");
  emu_->AddToken(expired, "oidc-expired");
  emu_->AddToken(fresh, "oidc-refreshed");
  OIDCIssuer::Settings settings;
  settings.clientSecret = "client-secret-4711";
  settings.refreshToken = "refresh-token-4711";
  settings.newIDToken = fresh;
  settings.newRefreshToken = "refresh-token-4712";
  issuer.Set(settings);

  auto user = [&](const std::string& idToken, const std::string& refreshToken) {
    Json cfg = {{"idp-issuer-url", issuer.URL()},
                {"client-id", settings.clientID},
                {"client-secret", settings.clientSecret},
                {"idp-certificate-authority-data", util::Base64Encode(issuer.CACert())}};
    if (!idToken.empty()) cfg["id-token"] = idToken;
    if (!refreshToken.empty()) cfg["refresh-token"] = refreshToken;
    return Json{{"auth-provider", {{"name", "oidc"}, {"config", cfg}}}};
  };
  // The issuer's CA from a file, or none (the system's trust).
  const std::string caFile = dir_->Write("issuer-ca.crt", issuer.CACert());
  auto caFromFile = [&](Json u) {
    Json& cfg = u["auth-provider"]["config"];
    cfg.erase("idp-certificate-authority-data");
    cfg["idp-certificate-authority"] = caFile;
    return u;
  };
  auto noCA = [](Json u) {
    u["auth-provider"]["config"].erase("idp-certificate-authority-data");
    return u;
  };
  // The kubeconfig as a file holds it; key order aside.
  auto parsed = [](const std::string& path) {
    auto text = util::ReadFile(path);
    auto j = util::YAMLToJSON(text ? *text : "");
    return nlohmann::json::parse(util::MarshalJSON(j ? *j : Json()));
  };

  struct Case {
    std::string name;
    Json user;
    bool wantOK;
    std::string wantUser;   // the identity the emulator saw
    std::string wantError;  // in both programs' errors
    bool refreshes;         // the issuer was asked and the file rewritten
  } cases[] = {
      {"valid id-token", user(valid, ""), true, "oidc-valid", "", false},
      {"valid id-token beside a refresh token", user(valid, settings.refreshToken), true,
       "oidc-valid", "", false},
      {"expired id-token, no refresh token", user(expired, ""), false, "",
       "No valid id-token, and cannot refresh without refresh-token", false},
      {"expired id-token, refreshed", user(expired, settings.refreshToken), true, "oidc-refreshed",
       "", true},
      {"no id-token yet, refreshed", user("", settings.refreshToken), true, "oidc-refreshed", "",
       true},
      {"expired id-token, the issuer refuses the refresh token", user(expired, "stale-4711"), false,
       "", "", false},
      {"not a JWT, even with a refresh token", user("opaque-4711", settings.refreshToken), false,
       "", "ID Token is not a valid JWT", false},
      {"expired id-token, refreshed, issuer CA from a file",
       caFromFile(user(expired, settings.refreshToken)), true, "oidc-refreshed", "", true},
      {"expired id-token, the issuer's certificate not trusted",
       noCA(user(expired, settings.refreshToken)), false, "", "certificate", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out[2];
    Json files[2];
    std::vector<OIDCIssuer::Recorded> sent[2];
    for (int i = 0; i < 2; ++i) {
      // Each program starts from the same file; kubectl rewrites it.
      std::string path = kubeconfig("oidc", c.user);
      issuer.ClearRequests();
      out[i] = run(i == 0, path, {});
      files[i] = parsed(path);
      sent[i] = issuer.Requests();
    }
    const Outcome &k = out[0], &t = out[1];
    EXPECT_EQ(k.run.exitCode == 0, c.wantOK) << "kubectl: " << k.run.err;
    EXPECT_EQ(t.run.exitCode == 0, c.wantOK) << "tarn-addon: " << t.run.err;
    EXPECT_EQ(t.users, k.users);
    std::set<std::string> wantUsers;
    if (!c.wantUser.empty()) wantUsers.insert(c.wantUser);
    EXPECT_EQ(t.users, wantUsers);
    if (!c.wantError.empty()) {
      EXPECT_THAT(k.run.err, ::testing::HasSubstr(c.wantError));
      EXPECT_THAT(t.run.err, ::testing::HasSubstr(c.wantError));
    }
    // The same requests reached the issuer: discovery, then the refresh
    // grant with the client's credentials in a basic header (and, when that
    // is refused, in the form). A refused refresh is tried again by each
    // program as it sees fit; the first attempt is compared.
    EXPECT_EQ(sent[1].empty(), sent[0].empty());
    if (c.wantOK) {
      EXPECT_EQ(sent[1].size(), sent[0].size());
    }
    for (size_t i = 0; i < std::min<size_t>({sent[0].size(), sent[1].size(), 3}); ++i) {
      EXPECT_EQ(sent[1][i].method + " " + sent[1][i].path,
                sent[0][i].method + " " + sent[0][i].path);
      EXPECT_EQ(sent[1][i].body, sent[0][i].body);
      EXPECT_EQ(sent[1][i].authorization, sent[0][i].authorization);
    }
    EXPECT_EQ(!sent[1].empty(), c.refreshes || (!c.wantOK && c.wantError.empty()));
    // Both leave the same tokens in the file, and the rest of it as it was.
    const auto& cfgOf = [](const nlohmann::json& f) {
      return f["users"][0]["user"]["auth-provider"]["config"];
    };
    EXPECT_EQ(cfgOf(files[1]), cfgOf(files[0]));
    EXPECT_EQ(files[1]["clusters"], files[0]["clusters"]);
    EXPECT_EQ(files[1]["contexts"], files[0]["contexts"]);
    EXPECT_EQ(files[1]["current-context"], files[0]["current-context"]);
    if (c.refreshes) {
      EXPECT_EQ(cfgOf(files[1])["id-token"], fresh);
      EXPECT_EQ(cfgOf(files[1])["refresh-token"], settings.newRefreshToken);
    } else {
      EXPECT_EQ(cfgOf(files[1]),
                nlohmann::json::parse(util::MarshalJSON(c.user["auth-provider"]["config"])));
    }
    for (const std::string& secret : {settings.clientSecret, settings.refreshToken,
                                      settings.newRefreshToken, fresh, valid, expired}) {
      EXPECT_THAT(t.run.out + t.run.err, ::testing::Not(::testing::HasSubstr(secret)));
    }
  }
}

}  // namespace
}  // namespace drel::e2e
