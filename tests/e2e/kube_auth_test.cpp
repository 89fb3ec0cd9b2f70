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
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "e2e/commands_fixture.h"
#include "e2e/harness/oidc_issuer.h"
#include "e2e/harness/recording_front.h"
#include "e2e/harness/tls_server.h"
#include "util/base64.h"
#include "util/file.h"
#include "util/yaml.h"

namespace drel::e2e {
namespace {

// A proxy on 127.0.0.1 that tunnels every connection to the emulator's port
// on 127.0.0.1, whatever host the client named, and records the targets
// ("host:port") it was asked for. Speaks HTTP CONNECT (over TLS as an https
// proxy, with the given certificate) or SOCKS5.
class RecordingProxy {
 public:
  enum class Kind { kHTTP, kHTTPS, kSOCKS5 };
  RecordingProxy(Kind kind, int upstreamPort, const emulator::Credentials* tls = nullptr)
      : kind_(kind), upstream_(upstreamPort) {
    if (kind == Kind::kHTTPS) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      bool ok = UseServerCertificate(ctx_, *tls);
      if (!ok) throw std::runtime_error("proxy: cannot set up TLS");
    }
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
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  }
  std::string URL() const {
    const char* scheme = kind_ == Kind::kHTTP ? "http" : kind_ == Kind::kHTTPS ? "https" : "socks5";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  // Speaks only this protocol version and these TLS 1.2 suites.
  void LimitTLS(int version, const std::string& suites) {
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_min_proto_version(ctx_, version);
    SSL_CTX_set_max_proto_version(ctx_, version);
    SSL_CTX_set_cipher_list(ctx_, (suites + ":@SECLEVEL=0").c_str());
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

  // The client's side of a connection: plain or TLS.
  static ssize_t clientRead(int c, SSL* ssl, void* buf, size_t n) {
    return ssl != nullptr ? SSL_read(ssl, buf, int(n)) : ::read(c, buf, n);
  }
  static ssize_t clientWrite(int c, SSL* ssl, const void* buf, size_t n) {
    return ssl != nullptr ? SSL_write(ssl, buf, int(n)) : ::write(c, buf, n);
  }

  std::string handshake(int c, SSL* ssl) {
    if (kind_ != Kind::kSOCKS5) {
      std::string head;
      char ch;
      while (head.find("\r\n\r\n") == std::string::npos && clientRead(c, ssl, &ch, 1) == 1) {
        head += ch;
      }
      if (!head.starts_with("CONNECT ")) return "";
      std::string target = head.substr(8, head.find(' ', 8) - 8);
      const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
      if (clientWrite(c, ssl, ok, sizeof ok - 1) <= 0) return "";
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
    SSL* ssl = nullptr;
    if (ctx_ != nullptr) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      // A client that does not trust the certificate gets no further.
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ::close(c);
        return;
      }
    }
    std::string target = handshake(c, ssl);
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
      while (!stop_) {
        // Bytes TLS has already decrypted do not show in poll.
        bool pending = ssl != nullptr && SSL_pending(ssl) > 0;
        if (!pending && ::poll(fds, 2, 200) < 0) break;
        bool done = false;
        if (pending || fds[0].revents != 0) {
          ssize_t n = clientRead(c, ssl, buf, sizeof buf);
          done = n <= 0 || ::write(u, buf, size_t(n)) != n;
        }
        if (!done && fds[1].revents != 0) {
          ssize_t n = ::read(u, buf, sizeof buf);
          done = n <= 0 || clientWrite(c, ssl, buf, size_t(n)) != n;
        }
        fds[0].revents = fds[1].revents = 0;
        if (done) break;
      }
      ::close(u);
    }
    if (ssl != nullptr) SSL_free(ssl);
    ::close(c);
  }

  Kind kind_;
  int upstream_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> conns_;
  std::mutex mu_;
  std::vector<std::string> targets_;
};

// A certificate for key named CN=<name>, signed by itself; the caller frees it.
X509* selfSigned(EVP_PKEY* key, const std::string& name) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* n = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, n);
  X509_sign(x, key, EVP_sha256());
  return x;
}

// What a memory BIO holds; the BIO is freed.
std::string takeText(BIO* b) {
  char* data = nullptr;
  long len = BIO_get_mem_data(b, &data);
  std::string s(data, size_t(len));
  BIO_free(b);
  return s;
}

std::string certificatePEM(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  return takeText(b);
}

// A TLS server on 127.0.0.1 that speaks one protocol version with the given
// TLS 1.2 suites, on a certificate of its own (clients skip verification);
// it counts the handshakes that complete and answers every request with 403.
class LimitedTLSServer {
 public:
  LimitedTLSServer(int version, const std::string& suites, bool rsaKey) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_min_proto_version(ctx_, version);
    SSL_CTX_set_max_proto_version(ctx_, version);
    SSL_CTX_set_cipher_list(ctx_, (suites + ":@SECLEVEL=0").c_str());
    EVP_PKEY* key = rsaKey ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    X509* x = selfSigned(key, "old-tls");
    SSL_CTX_use_certificate(ctx_, x);
    SSL_CTX_use_PrivateKey(ctx_, key);
    X509_free(x);
    EVP_PKEY_free(key);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
      throw std::runtime_error("TLS server: cannot listen");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        serve(c);
      }
    });
  }
  ~LimitedTLSServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  std::string URL() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int Handshakes() const { return handshakes_; }

 private:
  void serve(int c) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      ++handshakes_;
      std::string head;
      char ch;
      while (head.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &ch, 1) == 1) head += ch;
      const std::string body =
          R"({"kind":"Status","apiVersion":"v1","status":"Failure","reason":"Forbidden","code":403})";
      std::string answer =
          "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\n"
          "Connection: close\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      SSL_write(ssl, answer.data(), int(answer.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(c);
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> handshakes_{0};
  std::thread thread_;
};

// A name server on 127.0.0.1 port 53 of its own address that answers every
// query with "no such name", or never answers; it counts the queries.
class FakeNameServer {
 public:
  enum class Mode { kNoSuchName, kSilent };
  FakeNameServer(const std::string& address, Mode mode) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("name server: cannot bind " + address + ":53");
    }
    thread_ = std::thread([this] {
      unsigned char buf[512];
      for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0 || stop_) return;
        ++queries_;
        if (mode_ == Mode::kSilent || n < 12) continue;
        // The question as asked, flagged as an answer: no such name.
        size_t end = 12;
        while (end < size_t(n) && buf[end] != 0) end += buf[end] + 1;
        end += 5;
        if (end > size_t(n)) continue;
        buf[2] = 0x80 | (buf[2] & 0x79);  // QR, the opcode and RD as asked
        buf[3] = 0x83;                    // RA, NXDOMAIN
        buf[6] = buf[7] = buf[8] = buf[9] = buf[10] = buf[11] = 0;
        ::sendto(fd_, buf, end, 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    });
  }
  ~FakeNameServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int Queries() const { return queries_; }

 private:
  Mode mode_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

// An EC key and a certificate for it, the key in the encrypted PEM forms
// ("secret" is the passphrase).
struct EncryptedKeys {
  std::string cert, pkcs8, traditional;
};

EncryptedKeys encryptedKeys() {
  EncryptedKeys k;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  char pass[] = "secret";
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8PrivateKey(b, key, EVP_aes_128_cbc(), pass, 6, nullptr, nullptr);
  k.pkcs8 = takeText(b);
  b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(b, key, EVP_aes_128_cbc(),
                                       reinterpret_cast<unsigned char*>(pass), 6, nullptr, nullptr);
  k.traditional = takeText(b);
  X509* x = selfSigned(key, "me");
  k.cert = certificatePEM(x);
  X509_free(x);
  EVP_PKEY_free(key);
  return k;
}

long long unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the OIDC tests' issuer accepts, and its answer to a refresh.
OIDCIssuer::Settings issuerSettings(const std::string& newIDToken) {
  OIDCIssuer::Settings s;
  s.clientSecret = "client-secret-4711";
  s.refreshToken = "refresh-token-4711";
  s.newIDToken = newIDToken;
  s.newRefreshToken = "refresh-token-4712";
  return s;
}

// An oidc user of the issuer; the tokens and the issuer's CA when not empty.
Json oidcUser(const std::string& issuerURL, const OIDCIssuer::Settings& s,
              const std::string& idToken, const std::string& refreshToken,
              const std::string& caPEM) {
  Json cfg = {
      {"idp-issuer-url", issuerURL}, {"client-id", s.clientID}, {"client-secret", s.clientSecret}};
  if (!caPEM.empty()) cfg["idp-certificate-authority-data"] = util::Base64Encode(caPEM);
  if (!idToken.empty()) cfg["id-token"] = idToken;
  if (!refreshToken.empty()) cfg["refresh-token"] = refreshToken;
  return Json{{"auth-provider", {{"name", "oidc"}, {"config", cfg}}}};
}

// What one program did with a kubeconfig.
struct Outcome {
  RunResult run;
  std::vector<std::string> proxyTargets;
  std::string execInfo;  // KUBERNETES_EXEC_INFO as the plugin saw it ("" = plugin not run)
  std::string pluginVar;
  std::vector<std::string> pluginRuns;  // per run of the plugin, its open descriptors
  std::set<std::string> users;          // the identities the emulator logged
};

class KubeAuthTest : public CommandsTest {
 protected:
  static void SetUpTestSuite() { StartEmulator(); }

  void SetUp() override {
    CommandsTest::SetUp();
    dir_ = std::make_unique<TempDir>("drel-kube-auth");
    plugin_ =
        dir_->Write("plugin.sh",
                    "#!/bin/sh\n"
                    "printf '%s' \"$KUBERNETES_EXEC_INFO\" > \"$RECORD_DIR/exec-info\"\n"
                    "env | grep -c '^PLUGIN_TOKEN=' > \"$RECORD_DIR/plugin-var-count\"\n"
                    // One line per run: the descriptors the plugin inherited. Listed by
                    // the shell itself: a command substitution would add its own pipe, and
                    // whether its write end is still open when listed is a race.
                    "cd /proc/self/fd && echo * >> \"$RECORD_DIR/runs\"\n"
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
    std::string program = kubectl ? Kubectl() : TarnAddon();
    if (kubectl) {
      ro.args = {"--kubeconfig", path, "get", "namespaces", "-o", "name", "--request-timeout=20s"};
    } else {
      home_->Write(".config/tarn/config.yaml", HostConfig(path, "x"));
      ro.env["TARN_CONFIG"] = std::nullopt;
      ro.args = {"repository", "list"};
    }
    if (!wrapper_.empty()) {
      ro.args.insert(ro.args.begin(), program);
      ro.args.insert(ro.args.begin(), wrapper_.begin() + 1, wrapper_.end());
      program = wrapper_[0];
    }
    o.run = e2e::Run(program, ro);
    if (proxy != nullptr) o.proxyTargets = proxy->Targets();
    if (auto info = util::ReadFile(record.Path() + "/exec-info")) o.execInfo = *info;
    if (auto n = util::ReadFile(record.Path() + "/plugin-var-count")) o.pluginVar = *n;
    if (auto runs = util::ReadFile(record.Path() + "/runs")) {
      for (const std::string& line : util::Split(*runs, "\n")) {
        if (!line.empty()) o.pluginRuns.push_back(line);
      }
    }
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
  // A command line both programs run under (program and arguments follow it).
  std::vector<std::string> wrapper_;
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

  // Trust as Go's TLS stack reads it: a broken block of a CA bundle is
  // skipped; an IPv4 address written in its IPv6 form is that address; a
  // named certificate file without certificates does not hide a named
  // directory, whose files need no hashed names.
  auto ca = util::ReadFile(emu_->CACertPath());
  ASSERT_TRUE(ca) << ca.error().Text();
  const std::string broken = "-----BEGIN CERTIFICATE-----\nAAAAbroken\n-----END CERTIFICATE-----\n";
  sideBySide("a CA bundle with a broken block",
             kubeconfig("ca-broken", {{"token", good}},
                        {{"certificate-authority-data", util::Base64Encode(broken + *ca)}}),
             true);
  sideBySide("an IPv4 address in IPv6 form",
             kubeconfig("mapped", {{"token", good}},
                        {{"server", "https://[::ffff:127.0.0.1]:" + std::to_string(port_)}}),
             true);
  TempDir certDir("drel-cert-dir");
  certDir.Write("emulator-ca.pem", *ca);
  sideBySide(
      "SSL_CERT_FILE without certificates beside SSL_CERT_DIR",
      kubeconfig("system-roots", {{"token", good}}, {{"certificate-authority-data", nullptr}}),
      true,
      {{"SSL_CERT_FILE", dir_->Write("garbage.pem", "not a certificate\n")},
       {"SSL_CERT_DIR", certDir.Path()}});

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
  for (const auto& np : std::vector<NoProxy>{{"0.0", false},
                                             {".0.0", false},
                                             {"0.0.0.0", true},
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
  // A proxy URL libcurl cannot read is reported without its password.
  Outcome broken = run(false, named, {{"HTTPS_PROXY", "http://u:ENV-PROXY-PW@127.0.0.1:notaport"}});
  EXPECT_NE(broken.run.exitCode, 0);
  EXPECT_THAT(broken.run.out + broken.run.err,
              ::testing::Not(::testing::HasSubstr("ENV-PROXY-PW")));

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
  const long long now = unixNow();
  const std::string valid = MakeIDToken(now + 3600, "oidc-valid");
  const std::string expired = MakeIDToken(now - 3600, "oidc-expired");
  const std::string fresh = MakeIDToken(now + 7200, "oidc-refreshed");
  // The server would take even the expired token: only the client's own
  // reading of exp keeps it from being sent.
  emu_->AddToken(valid, "oidc-valid");
  emu_->AddToken(expired, "oidc-expired");
  emu_->AddToken(fresh, "oidc-refreshed");
  const OIDCIssuer::Settings settings = issuerSettings(fresh);
  issuer.Set(settings);

  auto user = [&](const std::string& idToken, const std::string& refreshToken) {
    return oidcUser(issuer.URL(), settings, idToken, refreshToken, issuer.CACert());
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

// Besides the credential, the Impersonate-* headers of as, as-uid, as-groups
// and as-user-extra, and the Host header, which names the server URL's host
// even when tls-server-name is set (that name is for SNI and verification
// only). A recording front passes every request on to the emulator and keeps
// what each one carried.
TEST_F(KubeAuthTest, HeadersAsWithKubectl) {
  RecordingFront front(port_);
  const std::string host = "127.0.0.1:" + std::to_string(front.Port());
  Json viaFront = {{"server", front.URL()},
                   {"certificate-authority-data", util::Base64Encode(front.CACert())}};
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string name;
    Json user, cluster;
    Headers want;  // Host and Impersonate-*, ordered as the front keeps them
  } cases[] = {
      {"as, as-uid, as-groups, as-user-extra",
       {{"token", emu_->Token()},
        {"as", "jane"},
        {"as-uid", "1234"},
        {"as-groups", Json::array({"devs", "system:authenticated"})},
        {"as-user-extra",
         {{"scopes", Json::array({"view", "edit"})}, {"acme.com/project", Json::array({"p1"})}}}},
       viaFront,
       {{"Host", host},
        {"Impersonate-Extra-Acme.com%2fproject", "p1"},
        {"Impersonate-Extra-Scopes", "view"},
        {"Impersonate-Extra-Scopes", "edit"},
        {"Impersonate-Group", "devs"},
        {"Impersonate-Group", "system:authenticated"},
        {"Impersonate-Uid", "1234"},
        {"Impersonate-User", "jane"}}},
      {"tls-server-name leaves the Host header alone",
       {{"token", emu_->Token()}},
       {{"server", front.URL()},
        {"certificate-authority-data", util::Base64Encode(front.CACert())},
        {"tls-server-name", "localhost"}},
       {{"Host", host}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = kubeconfig("headers", c.user, c.cluster);
    std::set<Headers> seen[2];
    for (int i = 0; i < 2; ++i) {
      front.ClearRequests();
      Outcome o = run(i == 0, path, {});
      EXPECT_EQ(o.run.exitCode, 0) << (i == 0 ? "kubectl: " : "tarn-addon: ") << o.run.err;
      for (const auto& r : front.Requests()) {
        Headers h;
        for (const auto& [k, v] : r.headers) {
          std::string lower = util::ToLower(k);
          if (lower == "host" || lower.starts_with("impersonate-")) h.emplace_back(k, v);
        }
        seen[i].insert(h);
      }
    }
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[1], std::set<Headers>{c.want});
  }
}

// Values that would break a header, duplicate entries, a bad interactiveMode
// and a password in the server URL: refused or hidden as kubectl does it, and
// no credential byte in what either program prints.
TEST_F(KubeAuthTest, RefusalsAsWithKubectl) {
  RecordingFront front(port_);
  Json viaFront = {{"server", front.URL()},
                   {"certificate-authority-data", util::Base64Encode(front.CACert())}};
  const std::string injected = emu_->Token() + "\r\nImpersonate-User: system:admin";
  std::string tokenFile = dir_->Write("injected-token", injected + "\n");
  std::string execOut = dir_->Write(
      "injected-exec", util::MarshalJSON(Json{{"apiVersion", "client.authentication.k8s.io/v1"},
                                              {"kind", "ExecCredential"},
                                              {"status", {{"token", injected}}}}));
  std::string printing = dir_->Write("printing.sh", "#!/bin/sh\ncat '" + execOut + "'\n");
  ::chmod(printing.c_str(), 0700);
  Json printingExec = {{"apiVersion", "client.authentication.k8s.io/v1"},
                       {"command", printing},
                       {"interactiveMode", "Never"}};

  // A kubeconfig whose users list names "u" twice.
  auto twice = [&](const std::string& name) {
    std::string path = kubeconfig(name, {{"token", emu_->Token()}}, viaFront);
    auto j = util::YAMLToJSON(*util::ReadFile(path));
    (*j)["users"].push_back({{"name", "u"}, {"user", {{"token", "second-" + emu_->Token()}}}});
    return dir_->Write(name, util::MarshalJSON(*j));
  };
  Json badMode = exec(emu_->Token());
  badMode["interactiveMode"] = "Sometimes";
  Json passwordAt = viaFront;
  passwordAt["server"] =
      "https://admin:URL-PASSWORD-4711@127.0.0.1:" + std::to_string(front.Port());
  Json passwordDown = viaFront;
  passwordDown["server"] = "https://admin:URL-PASSWORD-4711@127.0.0.1:1";
  auto with = [&](Json cluster, const std::string& key, const std::string& value) {
    cluster[key] = value;
    return cluster;
  };
  std::string caFile = dir_->Write("front-ca.pem", front.CACert());
  Json tokenUser = {{"token", emu_->Token()}};
  Json twoCerts = {{"client-certificate", dir_->File("none.crt")},
                   {"client-certificate-data", util::Base64Encode("cert")},
                   {"client-key-data", util::Base64Encode("key")}};
  Json twoKeys = {{"client-certificate-data", util::Base64Encode("cert")},
                  {"client-key", dir_->File("none.key")},
                  {"client-key-data", util::Base64Encode("key")}};

  struct Case {
    std::string name, path;
    std::string wantKubectl, want;  // in the errors
  } cases[] = {
      {"CR LF in an inline token", kubeconfig("crlf-inline", {{"token", injected}}, viaFront),
       "invalid header field value for \"Authorization\"",
       "invalid header field value for \"Authorization\""},
      {"CR LF in a token file", kubeconfig("crlf-file", {{"tokenFile", tokenFile}}, viaFront),
       "invalid header field value for \"Authorization\"",
       "invalid header field value for \"Authorization\""},
      {"CR LF in an exec plugin's token",
       kubeconfig("crlf-exec", {{"exec", printingExec}}, viaFront),
       "invalid header field value for \"Authorization\"",
       "invalid header field value for \"Authorization\""},
      {"groups without a user to impersonate",
       kubeconfig("groups-only", {{"token", emu_->Token()}, {"as-groups", Json::array({"g"})}},
                  viaFront),
       "requesting uid, groups or user-extra for u without impersonating a user",
       "requesting uid, groups or user-extra for u without impersonating a user"},
      {"two users of one name", twice("twice"), "duplicate name \"u\" in list",
       "duplicate name \"u\" in users"},
      {"an invalid interactiveMode", kubeconfig("bad-mode", {{"exec", badMode}}, viaFront),
       "invalid interactiveMode for u: \"Sometimes\"",
       "invalid interactiveMode for u: \"Sometimes\""},
      {"a password in the server URL, server refusing it", kubeconfig("url-pw", {}, passwordAt), "",
       ""},
      {"a password in the server URL, server down",
       kubeconfig("url-pw-down", {{"token", emu_->Token()}}, passwordDown), "admin:***@127.0.0.1:1",
       "admin:***@127.0.0.1:1"},
      {"a proxy-url without a scheme",
       kubeconfig("purl-bare", tokenUser, with(viaFront, "proxy-url", "127.0.0.1:3128")),
       "could not parse: 127.0.0.1:3128", "could not parse: 127.0.0.1:3128"},
      {"a socks5h proxy-url",
       kubeconfig("purl-socks5h", tokenUser,
                  with(viaFront, "proxy-url", "socks5h://127.0.0.1:3128")),
       "unsupported scheme \"socks5h\", must be http, https, or socks5",
       "unsupported scheme \"socks5h\", must be http, https, or socks5"},
      {"a proxy-url with a password that does not parse",
       kubeconfig("purl-pw", tokenUser,
                  with(viaFront, "proxy-url", "http://u:PROXY-PW-4711@127.0.0.1:notaport")),
       "could not parse", "could not parse: http://u:***@127.0.0.1:notaport"},
      {"both forms of the CA",
       kubeconfig("two-cas", tokenUser, with(viaFront, "certificate-authority", caFile)),
       "certificate-authority-data and certificate-authority are both specified for c. "
       "certificate-authority-data will override.",
       "certificate-authority-data and certificate-authority are both specified for c. "
       "certificate-authority-data will override."},
      {"both forms of the client certificate", kubeconfig("two-certs", twoCerts, viaFront),
       "client-cert-data and client-cert are both specified for u. client-cert-data will "
       "override.",
       "client-cert-data and client-cert are both specified for u. client-cert-data will "
       "override."},
      {"both forms of the client key", kubeconfig("two-keys", twoKeys, viaFront),
       "client-key-data and client-key are both specified for u; client-key-data will override",
       "client-key-data and client-key are both specified for u; client-key-data will override"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RecordingFront::Recorded> sent[2];
    Outcome out[2];
    for (int i = 0; i < 2; ++i) {
      front.ClearRequests();
      out[i] = run(i == 0, c.path, {});
      sent[i] = front.Requests();
    }
    const Outcome &k = out[0], &t = out[1];
    EXPECT_NE(k.run.exitCode, 0);
    EXPECT_EQ(t.run.exitCode, 1) << t.run.err;
    EXPECT_THAT(k.run.err, ::testing::HasSubstr(c.wantKubectl));
    EXPECT_THAT(t.run.err, ::testing::HasSubstr(c.want));
    // Nothing injected reached the server; credentials arrived alike.
    std::set<std::string> auth[2];
    for (int i = 0; i < 2; ++i) {
      for (const auto& r : sent[i]) {
        EXPECT_TRUE(r.Values("Impersonate-User").empty()) << r.method << " " << r.path;
        for (const std::string& v : r.Values("Authorization")) auth[i].insert(v);
      }
    }
    EXPECT_EQ(auth[1], auth[0]);
    for (const std::string& secret :
         {emu_->Token(), std::string("URL-PASSWORD-4711"), std::string("PROXY-PW-4711")}) {
      EXPECT_THAT(t.run.out + t.run.err, ::testing::Not(::testing::HasSubstr(secret)));
    }
  }
}

// An exec plugin inherits no descriptor of the program, even when it runs
// again after the server refused its credential; and with the server down it
// runs once per operation, not once per connection attempt.
TEST_F(KubeAuthTest, ExecPluginsAsWithKubectl) {
  Outcome refused[2], down[2];
  std::string bad = kubeconfig("exec-refused", {{"exec", exec("wrong-token-0000")}});
  std::string unreachable =
      kubeconfig("exec-down", {{"exec", exec(emu_->Token())}}, {{"server", "https://127.0.0.1:1"}});
  for (int i = 0; i < 2; ++i) {
    refused[i] = run(i == 0, bad, {});
    down[i] = run(i == 0, unreachable, {});
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "kubectl" : "tarn-addon");
    EXPECT_NE(refused[i].run.exitCode, 0);
    EXPECT_NE(down[i].run.exitCode, 0);
    // Asked again after the refusal.
    EXPECT_GE(refused[i].pluginRuns.size(), 2u);
  }
  std::set<std::string> fds[2];
  for (int i = 0; i < 2; ++i) {
    fds[i].insert(refused[i].pluginRuns.begin(), refused[i].pluginRuns.end());
    fds[i].insert(down[i].pluginRuns.begin(), down[i].pluginRuns.end());
  }
  EXPECT_EQ(fds[1], fds[0]);
  EXPECT_EQ(fds[1].size(), 1u);
  EXPECT_EQ(down[0].pluginRuns.size(), 1u);
  EXPECT_EQ(down[1].pluginRuns.size(), down[0].pluginRuns.size());
}

// The sweep at a plugin's start on its own: a descriptor the program
// inherited without close-on-exec (which no flag of its own covers) is
// closed for the plugin, also when it runs again after the refusal.
// (kube_client_test checks the other layer: the connection's own flag.)
TEST_F(KubeAuthTest, ThePluginInheritsNoDescriptorOfTheProgram) {
  constexpr int kInherited = 7;
  wrapper_ = {"/bin/sh", "-c", "exec " + std::to_string(kInherited) + "</dev/null; exec \"$@\"",
              "sh"};
  std::string path = kubeconfig("exec-descriptors", {{"exec", exec("wrong-token-0000")}});
  Outcome o = run(false, path, {});
  EXPECT_NE(o.run.exitCode, 0);
  ASSERT_GE(o.pluginRuns.size(), 2u) << o.run.err;
  for (size_t i = 0; i < o.pluginRuns.size(); ++i) {
    SCOPED_TRACE("plugin run " + std::to_string(i + 1));
    std::set<int> fds;
    for (const std::string& f : util::Split(util::TrimSpace(o.pluginRuns[i]), " ")) {
      if (!f.empty()) fds.insert(std::stoi(f));
    }
    EXPECT_TRUE(fds.contains(2)) << o.pluginRuns[i];  // the list is the plugin's
    EXPECT_FALSE(fds.contains(kInherited)) << o.pluginRuns[i];
  }
}

// A refreshed id-token is written back in place, under "<file>.lock": the
// kubeconfig keeps its inode (so its other names see the new tokens), owner
// and mode, and a lock held by another program is honoured.
TEST_F(KubeAuthTest, OIDCWriteBackAsWithKubectl) {
  OIDCIssuer issuer;
  const long long now = unixNow();
  const std::string expired = MakeIDToken(now - 3600, "oidc-expired");
  const std::string fresh = MakeIDToken(now + 7200, "oidc-refreshed");
  emu_->AddToken(fresh, "oidc-refreshed");
  const OIDCIssuer::Settings settings = issuerSettings(fresh);
  issuer.Set(settings);
  const Json user =
      oidcUser(issuer.URL(), settings, expired, settings.refreshToken, issuer.CACert());
  const bool root = ::geteuid() == 0;
  using Stat = struct stat;
  struct Result {
    Outcome out;
    Stat before{}, after{};
    std::string viaLink, text;
    bool lockLeft = false;
  };
  auto attempt = [&](bool kubectl, bool locked) {
    Result r;
    std::string path = kubeconfig("oidc-in-place", user);
    std::string link = path + "-link";
    std::filesystem::remove(link);
    std::filesystem::remove(path + ".lock");
    ::chmod(path.c_str(), 0640);
    // Owned by someone else, as when root refreshes a user's kubeconfig.
    if (root) {
      EXPECT_EQ(::chown(path.c_str(), 4321, 4321), 0);
    }
    EXPECT_EQ(::link(path.c_str(), link.c_str()), 0);
    if (locked) dir_->Write("oidc-in-place.lock", "");
    ::stat(path.c_str(), &r.before);
    std::string original = *util::ReadFile(path);
    r.out = run(kubectl, path, {});
    ::stat(path.c_str(), &r.after);
    r.text = *util::ReadFile(path);
    r.viaLink = *util::ReadFile(link);
    r.lockLeft = util::PathExists(path + ".lock");
    if (locked) {
      EXPECT_EQ(r.text, original);
    }
    return r;
  };
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "lock held by another program" : "no lock");
    Result k = attempt(true, locked), t = attempt(false, locked);
    EXPECT_EQ(k.out.run.exitCode == 0, !locked) << k.out.run.err;
    EXPECT_EQ(t.out.run.exitCode == 0, !locked) << t.out.run.err;
    EXPECT_EQ(t.out.users, k.out.users);
    for (const Result* r : {&k, &t}) {
      EXPECT_EQ(r->after.st_ino, r->before.st_ino);
      EXPECT_EQ(r->after.st_uid, r->before.st_uid);
      EXPECT_EQ(r->after.st_gid, r->before.st_gid);
      EXPECT_EQ(r->after.st_mode, r->before.st_mode);
      EXPECT_EQ(r->after.st_nlink, 2u);
      EXPECT_EQ(r->viaLink, r->text);
      EXPECT_EQ(r->text.find(fresh) != std::string::npos, !locked);
      // Another program's lock stays theirs; an own one is removed.
      EXPECT_EQ(r->lockLeft, locked);
    }
    if (locked) {
      const std::string want = "could not persist new tokens: open " + dir_->File("oidc-in-place") +
                               ".lock: file exists";
      EXPECT_THAT(k.out.run.err, ::testing::HasSubstr(want));
      EXPECT_THAT(t.out.run.err, ::testing::HasSubstr(want));
    }
  }
}

// Without TLS nothing that proves who the user is goes on the wire: no
// Authorization header, no basic credentials, no exec plugin run and no oidc
// refresh, to an http server or through an HTTP proxy, as with kubectl.
TEST_F(KubeAuthTest, NoCredentialWithoutTLSAsWithKubectl) {
  RecordingFront plain(port_, /*plainHTTP=*/true);
  OIDCIssuer issuer;
  const long long now = unixNow();
  const OIDCIssuer::Settings settings =
      issuerSettings(MakeIDToken(now + 7200, "oidc-plain-refreshed"));
  issuer.Set(settings);
  const std::string token = emu_->Token();
  Json direct = {{"server", plain.URL()}, {"certificate-authority-data", nullptr}};
  Json proxied = {{"server", "http://emulator.invalid:" + std::to_string(port_)},
                  {"certificate-authority-data", nullptr}};
  struct Case {
    std::string name;
    Json user, cluster;
    std::map<std::string, std::optional<std::string>> env;
  } cases[] = {
      {"token", {{"token", token}}, direct, {}},
      {"basic", {{"username", "admin"}, {"password", "PLAIN-PASSWORD-4711"}}, direct, {}},
      {"exec plugin", {{"exec", exec(token)}}, direct, {}},
      {"oidc with an expired token",
       oidcUser(issuer.URL(), settings, MakeIDToken(now - 3600, "oidc-expired"),
                settings.refreshToken, issuer.CACert()),
       direct,
       {}},
      {"token through an HTTP proxy", {{"token", token}}, proxied, {{"HTTP_PROXY", plain.URL()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool kubectl : {true, false}) {
      SCOPED_TRACE(kubectl ? "kubectl" : "tarn-addon");
      plain.ClearRequests();
      issuer.ClearRequests();
      Outcome o = run(kubectl, kubeconfig("plain", c.user, c.cluster), c.env);
      std::vector<RecordingFront::Recorded> got = plain.Requests();
      EXPECT_FALSE(got.empty()) << o.run.err;
      for (const auto& r : got) {
        EXPECT_TRUE(r.Values("Authorization").empty()) << r.method << " " << r.path;
      }
      EXPECT_EQ(o.execInfo, "");
      EXPECT_TRUE(issuer.Requests().empty());
      EXPECT_THAT(o.run.out + o.run.err, ::testing::Not(::testing::HasSubstr(token)));
      EXPECT_THAT(o.run.out + o.run.err,
                  ::testing::Not(::testing::HasSubstr("PLAIN-PASSWORD-4711")));
    }
  }
}

// An encrypted client key is refused before any connection, wherever it
// comes from; it never crashes the program and its bytes are never shown.
TEST_F(KubeAuthTest, EncryptedClientKeysRefusedAsWithKubectl) {
  const EncryptedKeys k = encryptedKeys();
  std::string keyFile = dir_->Write("encrypted.key", k.pkcs8);
  std::string certFile = dir_->Write("client.crt", k.cert);
  std::string execOut = dir_->Write(
      "encrypted-exec",
      util::MarshalJSON(
          Json{{"apiVersion", "client.authentication.k8s.io/v1"},
               {"kind", "ExecCredential"},
               {"status", {{"clientCertificateData", k.cert}, {"clientKeyData", k.pkcs8}}}}));
  std::string printing = dir_->Write("encrypted.sh", "#!/bin/sh\ncat '" + execOut + "'\n");
  ::chmod(printing.c_str(), 0700);
  struct Case {
    std::string name;
    Json user;
    std::string where;
  } cases[] = {
      {"PKCS#8 in client-key-data",
       {{"client-certificate-data", util::Base64Encode(k.cert)},
        {"client-key-data", util::Base64Encode(k.pkcs8)}},
       "the client-key-data of user \"u\""},
      {"traditional in client-key-data",
       {{"client-certificate-data", util::Base64Encode(k.cert)},
        {"client-key-data", util::Base64Encode(k.traditional)}},
       "the client-key-data of user \"u\""},
      {"a key file", {{"client-certificate", certFile}, {"client-key", keyFile}}, "the client-key"},
      {"an exec plugin's clientKeyData",
       {{"exec",
         {{"apiVersion", "client.authentication.k8s.io/v1"},
          {"command", printing},
          {"interactiveMode", "Never"}}}},
       "the clientKeyData of the exec plugin's credential"},
  };
  std::string keyLine = util::Split(k.pkcs8, "\n")[1];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = kubeconfig("encrypted", c.user);
    Outcome kc = run(true, path, {});
    Outcome t = run(false, path, {});
    EXPECT_NE(kc.run.exitCode, 0);
    EXPECT_EQ(t.run.exitCode, 1) << t.run.err;
    EXPECT_THAT(t.run.err, ::testing::HasSubstr(c.where));
    EXPECT_THAT(t.run.err, ::testing::HasSubstr("tls: failed to parse private key"));
    EXPECT_THAT(t.run.out + t.run.err, ::testing::Not(::testing::HasSubstr(keyLine)));
    EXPECT_TRUE(t.users.empty());
  }
}

// TLS 1.0 and 1.1, and TLS 1.2 suites without forward secrecy, are refused
// before a credential goes, by the API server and an https proxy alike.
TEST_F(KubeAuthTest, OldTLSRefusedAsWithKubectl) {
  struct Case {
    std::string name;
    int version;
    std::string suites;
    bool rsa, accepted;
  } cases[] = {
      {"TLS 1.0", TLS1_VERSION, "AES128-SHA:ECDHE-RSA-AES128-SHA", true, false},
      {"TLS 1.1", TLS1_1_VERSION, "AES128-SHA:ECDHE-RSA-AES128-SHA", true, false},
      {"TLS 1.2 with RSA key exchange", TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-GCM-SHA384", true,
       false},
      {"TLS 1.2 with ECDHE", TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", true, true},
      {"TLS 1.3", TLS1_3_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LimitedTLSServer server(c.version, c.suites, c.rsa);
    Json cluster = {{"server", server.URL()},
                    {"certificate-authority-data", nullptr},
                    {"insecure-skip-tls-verify", true}};
    std::string path = kubeconfig("old-tls", {{"token", emu_->Token()}}, cluster);
    for (bool kubectl : {true, false}) {
      int before = server.Handshakes();
      Outcome o = run(kubectl, path, {});
      EXPECT_NE(o.run.exitCode, 0);  // the server answers 403 when it is reached
      EXPECT_EQ(server.Handshakes() > before, c.accepted)
          << (kubectl ? "kubectl: " : "tarn-addon: ") << o.run.err;
    }
  }

  // An https proxy limited to TLS 1.0 is refused as well.
  auto creds = emulator::MintCredentials();
  ASSERT_TRUE(creds) << creds.error().Text();
  RecordingProxy proxy(RecordingProxy::Kind::kHTTPS, port_, &*creds);
  proxy.LimitTLS(TLS1_VERSION, "ECDHE-ECDSA-AES128-SHA");
  Json cluster = {{"proxy-url", proxy.URL()},
                  {"certificate-authority-data", nullptr},
                  {"insecure-skip-tls-verify", true}};
  sideBySide("an https proxy speaking TLS 1.0",
             kubeconfig("old-tls-proxy", {{"token", emu_->Token()}}, cluster), false, {}, &proxy,
             {});
}

// Names are looked up as the system resolver and kubectl look them up, with
// /etc/hosts and /etc/resolv.conf of a private mount namespace: a trailing
// dot is allowed, localhost is only what the files say, a name that does not
// exist fails at once, and resolv.conf's timeout and attempts are honoured.
TEST_F(KubeAuthTest, NameLookupsAsWithKubectl) {
  if (::geteuid() != 0) GTEST_SKIP() << "private /etc files and port 53 need root";
  RunOptions probe;
  probe.args = {"-m", "true"};
  if (RunResult r = e2e::Run("/usr/bin/unshare", probe); r.exitCode != 0) {
    GTEST_SKIP() << "cannot create a mount namespace (unshare -m): " << r.err;
  }
  std::unique_ptr<FakeNameServer> nxdomainServer, silentServer;
  try {
    nxdomainServer =
        std::make_unique<FakeNameServer>("127.0.0.153", FakeNameServer::Mode::kNoSuchName);
    silentServer = std::make_unique<FakeNameServer>("127.0.0.154", FakeNameServer::Mode::kSilent);
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << e.what() << " (a name server of this machine holds port 53 of every address)";
  }
  FakeNameServer& nxdomain = *nxdomainServer;
  FakeNameServer& silent = *silentServer;
  std::string hosts = dir_->Write("hosts", "127.0.0.1 api.example\n");
  std::string answersNo = dir_->Write("resolv-no", "nameserver 127.0.0.153\n");
  std::string neverAnswers =
      dir_->Write("resolv-silent", "nameserver 127.0.0.154\noptions timeout:1 attempts:1\n");
  const std::string port = std::to_string(port_);
  Json insecure = {{"certificate-authority-data", nullptr}, {"insecure-skip-tls-verify", true}};
  auto at = [&](const std::string& server) {
    Json c = insecure;
    c["server"] = server;
    return kubeconfig("lookup", {{"token", emu_->Token()}}, c);
  };
  auto inside = [&](const std::string& resolv) {
    wrapper_ = {"/usr/bin/unshare",
                "-m",
                "sh",
                "-c",
                "mount --bind \"$0\" /etc/hosts && mount --bind \"$1\" /etc/resolv.conf && "
                "shift && exec \"$@\"",
                hosts,
                resolv};
  };
  const std::map<std::string, std::optional<std::string>> noLocalDomain = {
      {"LOCALDOMAIN", std::nullopt}, {"RES_OPTIONS", std::nullopt}};

  inside(answersNo);
  sideBySide("a name with a trailing dot", at("https://api.example.:" + port), true, noLocalDomain);
  sideBySide("localhost is not in the files", at("https://localhost:" + port), false,
             noLocalDomain);
  for (bool kubectl : {true, false}) {
    SCOPED_TRACE(kubectl ? "kubectl" : "tarn-addon");
    int before = nxdomain.Queries();
    auto start = std::chrono::steady_clock::now();
    Outcome o = run(kubectl, at("https://nowhere.example:" + port), noLocalDomain);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(o.run.exitCode, 0);
    EXPECT_THAT(o.run.err, ::testing::HasSubstr("no such host"));
    if (!kubectl) {
      // One question per address family, asked once: "no" is not asked again.
      EXPECT_LE(nxdomain.Queries() - before, 2);
      EXPECT_LT(took, std::chrono::seconds(2));
    }
  }

  inside(neverAnswers);
  for (bool kubectl : {true, false}) {
    SCOPED_TRACE(kubectl ? "kubectl" : "tarn-addon");
    int before = silent.Queries();
    auto start = std::chrono::steady_clock::now();
    Outcome o = run(kubectl, at("https://nowhere.example:" + port), noLocalDomain);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(o.run.exitCode, 0);
    if (!kubectl) {
      // timeout:1 attempts:1 is one wait of a second per question, in each
      // of the client's three attempts to reach the server (libcurl's own
      // resolver waited out its 30-second connect limit).
      EXPECT_LE(silent.Queries() - before, 6);
      EXPECT_LT(took, std::chrono::seconds(8));
    }
  }
  wrapper_.clear();
}

// A directory of CA certificates as Debian keeps /etc/ssl/certs: the bundle
// file and one "<subject hash>.N" file per certificate.
void writeCertDirectory(const TempDir& dir, const std::vector<std::string>& caPEMs) {
  std::string bundle;
  std::map<unsigned long, int> used;
  for (const std::string& pem : caPEMs) {
    bundle += pem;
    BIO* b = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    ASSERT_NE(cert, nullptr);
    unsigned long hash = X509_subject_name_hash(cert);
    X509_free(cert);
    dir.Write(fmt::format("{:08x}.{}", hash, used[hash]++), pem);
  }
  dir.Write("ca-certificates.crt", bundle);
}

// A self-signed CA certificate (PEM) named CN=<name>. As a pinned CA it
// differs in name from the rogue ones (the minted CAs all share one name, and
// a pinned CA of that name would hide whether the system's are consulted).
std::string selfSignedCA(const std::string& name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = selfSigned(key, name);
  std::string pem = certificatePEM(x);
  X509_free(x);
  EVP_PKEY_free(key);
  return pem;
}

// A pinned CA is the only CA trusted, for the API server, an OIDC issuer and
// an https proxy. Both programs run in a private mount namespace in which
// /etc/ssl/certs holds nothing but rogue CAs, the ones that signed the
// certificates of the impostors below; beside each pinned case, the same
// kubeconfig without its CA shows that the system's roots are then trusted,
// so the rogue directory really was in place.
TEST_F(KubeAuthTest, APinnedCAIsTheOnlyCATrusted) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "replacing /etc/ssl/certs in a private mount namespace needs root";
  }
  RunOptions probe;
  probe.args = {"-m", "true"};
  if (RunResult r = e2e::Run("/usr/bin/unshare", probe); r.exitCode != 0) {
    GTEST_SKIP() << "cannot create a mount namespace (unshare -m): " << r.err;
  }
  RecordingFront impostor(port_);  // poses as the API server, passing requests on
  OIDCIssuer rogueIssuer;          // poses as the OIDC issuer
  auto proxyCreds = emulator::MintCredentials();
  ASSERT_TRUE(proxyCreds) << proxyCreds.error().Text();
  RecordingProxy rogueProxy(RecordingProxy::Kind::kHTTPS, port_, &*proxyCreds);
  TempDir rogue("drel-rogue-certs");
  writeCertDirectory(rogue, {impostor.CACert(), rogueIssuer.CACert(), proxyCreds->caCert});
  wrapper_ = {
      "/usr/bin/unshare", "-m", "sh", "-c", "mount --bind \"$0\" /etc/ssl/certs && exec \"$@\"",
      rogue.Path()};
  const std::map<std::string, std::optional<std::string>> env = {{"SSL_CERT_FILE", std::nullopt},
                                                                 {"SSL_CERT_DIR", std::nullopt}};
  const std::string pinnedCA = selfSignedCA("pinned-ca");
  const std::string token = emu_->Token();

  // The API server.
  for (bool pinned : {true, false}) {
    SCOPED_TRACE(pinned ? "API server, CA pinned" : "API server, system roots");
    Json cluster = {{"server", impostor.URL()},
                    {"certificate-authority-data",
                     pinned ? Json(util::Base64Encode(pinnedCA)) : Json(nullptr)}};
    std::string path = kubeconfig("rogue-server", {{"token", token}}, cluster);
    for (bool kubectl : {true, false}) {
      impostor.ClearRequests();
      Outcome o = run(kubectl, path, env);
      EXPECT_EQ(o.run.exitCode == 0, !pinned)
          << (kubectl ? "kubectl: " : "tarn-addon: ") << o.run.err;
      std::vector<RecordingFront::Recorded> got = impostor.Requests();
      if (pinned) {
        EXPECT_TRUE(got.empty()) << (kubectl ? "kubectl" : "tarn-addon")
                                 << " sent a request to the impostor";
        if (kubectl) {
          EXPECT_THAT(o.run.err, ::testing::HasSubstr("certificate signed by unknown authority"));
        } else {
          EXPECT_THAT(o.run.err, ::testing::HasSubstr("certificate"));
        }
      } else {
        ASSERT_FALSE(got.empty()) << (kubectl ? "kubectl: " : "tarn-addon: ") << o.run.err;
        EXPECT_EQ(got[0].Values("Authorization"), std::vector<std::string>{"Bearer " + token});
      }
    }
  }

  // The OIDC issuer.
  const long long now = unixNow();
  const std::string fresh = MakeIDToken(now + 7200, "oidc-rogue-refreshed");
  emu_->AddToken(fresh, "oidc-rogue-refreshed");
  const OIDCIssuer::Settings settings = issuerSettings(fresh);
  rogueIssuer.Set(settings);
  for (bool pinned : {true, false}) {
    SCOPED_TRACE(pinned ? "OIDC issuer, CA pinned" : "OIDC issuer, system roots");
    const Json user = oidcUser(rogueIssuer.URL(), settings, MakeIDToken(now - 3600, "oidc-expired"),
                               settings.refreshToken, pinned ? pinnedCA : "");
    for (bool kubectl : {true, false}) {
      // Written anew for each program: a refresh rewrites it.
      std::string path = kubeconfig("rogue-issuer", user);
      rogueIssuer.ClearRequests();
      Outcome o = run(kubectl, path, env);
      EXPECT_EQ(o.run.exitCode == 0, !pinned)
          << (kubectl ? "kubectl: " : "tarn-addon: ") << o.run.err;
      EXPECT_EQ(rogueIssuer.Requests().empty(), pinned) << (kubectl ? "kubectl" : "tarn-addon");
    }
  }

  // An https proxy, verified with the cluster's CA.
  for (bool pinned : {true, false}) {
    SCOPED_TRACE(pinned ? "https proxy, CA pinned" : "https proxy, system roots");
    Json cluster = {{"proxy-url", rogueProxy.URL()},
                    {"certificate-authority-data",
                     pinned ? Json(util::Base64Encode(pinnedCA)) : Json(nullptr)}};
    std::string path = kubeconfig("rogue-proxy", {{"token", token}}, cluster);
    for (bool kubectl : {true, false}) {
      Outcome o = run(kubectl, path, env, &rogueProxy);
      // Without the pin the proxy is trusted, the emulator behind it is not.
      EXPECT_NE(o.run.exitCode, 0);
      EXPECT_EQ(o.proxyTargets.empty(), pinned)
          << (kubectl ? "kubectl: " : "tarn-addon: ") << o.run.err;
    }
  }
}

}  // namespace
}  // namespace drel::e2e
