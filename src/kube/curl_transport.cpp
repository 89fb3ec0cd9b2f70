#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "kube/curl_stream.h"
#include "kube/exec_credential.h"
#include "kube/log.h"
#include "kube/pem.h"
#include "kube/proxy.h"
#include "kube/request_headers.h"
#include "kube/resolver.h"
#include "kube/tls_trust.h"
#include "kube/transport.h"
#include "util/strings.h"
#include "util/url_escape.h"

namespace drel::kube {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The most of one response body that is read. Far above any list this program
// asks for (each object is at most 1.5 MiB, and a thousand add-on objects take
// a few MiB), and low enough that an endless or hostile body stops well before
// it takes the machine's memory: decoding 128 MiB of JSON already needs about
// a gigabyte.
constexpr curl_off_t kMaxResponseBody = curl_off_t(128) << 20;

std::string responseTooLarge() {
  return fmt::format("the response body is larger than {} MiB; refusing to read it",
                     kMaxResponseBody >> 20);
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "https://host:port/prefix" -> scheme, host, port, prefix.
struct ServerURL {
  std::string scheme, host, port, prefix;
  std::string hostPort;  // as written: the host, and the port when one is given
  std::string userinfo;  // "user:password" before the host, when given
};

util::Result<ServerURL> parseServer(const std::string& url) {
  ServerURL u;
  size_t p = url.find("://");
  if (p == std::string::npos) return util::Failf("invalid server URL {}", util::GoQuote(url));
  u.scheme = url.substr(0, p);
  std::string rest = url.substr(p + 3);
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) u.prefix = rest.substr(slash);
  if (size_t at = authority.rfind('@'); at != std::string::npos) {
    u.userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  u.hostPort = authority;
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    u.host = authority.substr(0, colon);
    u.port = authority.substr(colon + 1);
  } else {
    u.host = authority;
    u.port = u.scheme == "https" ? "443" : "80";
  }
  if (u.host.empty()) return util::Failf("invalid server URL {}: no host", util::GoQuote(url));
  return u;
}

std::string secondsText(Duration d) {
  return fmt::format("{:g}s", std::chrono::duration<double>(d).count());
}

class curlTransport final : public Transport {
 public:
  explicit curlTransport(RESTConfig cfg) : cfg_(std::move(cfg)) {}
  ~curlTransport() override {
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
    curl_slist_free_all(connectTo_);
    curl_slist_free_all(resolved_);
  }

  util::Status Init() {
    globalInit();
    auto server = parseServer(cfg_.host);
    if (!server) return util::Fail(server.error());
    curl_ = curl_easy_init();
    if (curl_ == nullptr) return util::Failf("unable to create an HTTP client");
    base_ = cfg_.host;
    // Without TLS anyone on the road reads the request: no credential goes.
    plainText_ = server->scheme != "https";
    // Blocks of the CA that do not parse are skipped, as Go's TLS stack skips
    // them; a CA of which nothing parses is refused (never replaced by the
    // system's roots).
    trustedCAs_ = ParsableCertificates(cfg_.caData);
    if (trustedCAs_.empty() && !cfg_.caData.empty()) {
      util::Error e("unable to load root certificates: unable to parse bytes as PEM block");
      return util::Fail(std::move(e.MarkPermanent()));
    }
    if (std::string v4 = mappedIPv4(server->host);
        !v4.empty() && cfg_.tlsServerName.empty() && server->scheme == "https") {
      // An IPv4 address written in its IPv6 form is that IPv4 address: it is
      // verified against the certificate as such, and the Host header keeps
      // the server as written.
      base_ = server->scheme + "://" + v4 + ":" + server->port + server->prefix;
      hostHeader_ = "Host: " + server->hostPort;
    }
    if (!cfg_.tlsServerName.empty() && server->scheme == "https") {
      // Verify and send SNI for the given name while connecting to the real
      // host; the Host header stays the server's, as in the Go client.
      base_ = server->scheme + "://" + cfg_.tlsServerName + ":" + server->port + server->prefix;
      connectTo_ = curl_slist_append(nullptr, (cfg_.tlsServerName + ":" + server->port + ":" +
                                               server->host + ":" + server->port)
                                                  .c_str());
      hostHeader_ = "Host: " + server->hostPort;
      // The URL's user information goes with the host it was written
      // beside: it is kept as basic credentials.
      if (!server->userinfo.empty()) {
        size_t colon = server->userinfo.find(':');
        urlUser_ = unescape(server->userinfo.substr(0, colon));
        if (colon != std::string::npos) urlPassword_ = unescape(server->userinfo.substr(colon + 1));
      }
    }
    connectHost_ = server->host;
    connectPort_ = server->port;
    // A kubeconfig proxy-url applies to every server; the environment's
    // proxies follow Go's rules (never for loopback servers, NO_PROXY).
    std::string proxy = cfg_.proxyURL.empty() ? ProxyEnvironment::FromProcess().ProxyFor(
                                                    server->scheme, server->host, server->port)
                                              : cfg_.proxyURL;
    if (!proxy.empty()) {
      auto p = CurlProxyURL(proxy);
      if (!p) return util::Fail(p.error());
      proxy_ = std::move(*p);
    }
    // The plugin's credential is shared by every transport of the settings,
    // so that reconnecting does not run the plugin again.
    exec_ = cfg_.execProvider;
    if (!exec_ && cfg_.exec) {
      exec_ = std::make_shared<ExecCredentialProvider>(
          *cfg_.exec, ExecClusterInfo{cfg_.server, cfg_.tlsServerName, cfg_.insecure, cfg_.caData,
                                      cfg_.proxyURL, cfg_.execClusterConfig});
    }
    return {};
  }

  // URL user information is percent-encoded.
  std::string unescape(const std::string& s) {
    int len = 0;
    char* d = curl_easy_unescape(curl_, s.c_str(), int(s.size()), &len);
    if (d == nullptr) return s;
    std::string out(d, size_t(len));
    curl_free(d);
    return out;
  }

  util::Result<HTTPResponse> Do(const HTTPRequest& req) override {
    auto r = perform(req, false);
    if (!r && req.method == "GET" && (lostBeforeAnswer(lastCode_) || lastStreamEnded_)) {
      // The server went away before it answered a read (a GOAWAY, a closed
      // connection): as kubectl, it is asked again once, on a new connection.
      // A write is never sent twice.
      abandoned_ = true;
      r = perform(req, false);
    }
    if (r && r->status == 401 && exec_ && !plainText_) {
      // The plugin's credential was rejected: ask it for a fresh one, once.
      return perform(req, true);
    }
    return r;
  }

  util::Result<HTTPResponse> Stream(const HTTPRequest& req,
                                    const StreamHandlers& handlers) override {
    auto r = perform(req, false, &handlers);
    if (r && r->status == 401 && exec_ && !plainText_) return perform(req, true, &handlers);
    return r;
  }

  int64_t ConnectionsOpened() const override { return connections_; }

 private:
  struct progress {
    SteadyClock::time_point start;
    SteadyClock::time_point lastActivity;
    curl_off_t dl = 0, ul = 0;
    bool newSocket = false;
    curl_socket_t socket = CURL_SOCKET_BAD;
    std::optional<SteadyClock::time_point> handshakeStart;
    std::string abortReason;
    curlTransport* self = nullptr;
    int sends = 0;
    bool resendable = false;       // a read; a write goes out once
    StreamSink* stream = nullptr;  // a streamed answer's receiver
  };

  // curl sends a request again on a fresh connection when a kept-alive one
  // closes without an answer. A write may have landed the first time: it is
  // not sent twice, and the caller learns that its answer was lost.
  static int onPrereq(void* p, char*, char*, int, int) {
    auto* pr = static_cast<progress*>(p);
    if (pr->sends++ > 0 && !pr->resendable) {
      pr->abortReason = "the connection was closed before the server answered";
      return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
  }

  static int onProgress(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* pr = static_cast<progress*>(p);
    if (pr->stream != nullptr && !pr->stream->KeepGoing()) return 1;
    auto now = SteadyClock::now();
    if (dlnow != pr->dl || ulnow != pr->ul) {
      pr->dl = dlnow;
      pr->ul = ulnow;
      pr->lastActivity = now;
    }
    const RESTConfig& cfg = pr->self->cfg_;
    if (pr->newSocket && pr->self->base_.starts_with("https://")) {
      // The handshake limit starts once the TCP connection stands (and a
      // proxy tunnel, when there is one, has been answered); curl's own
      // connect limit would cover the handshake as well.
      curl_off_t appUs = 0;
      curl_easy_getinfo(pr->self->curl_, CURLINFO_APPCONNECT_TIME_T, &appUs);
      if (appUs == 0) {
        if (!pr->handshakeStart && socketConnected(pr->socket) && tunnelReady(pr->self)) {
          pr->handshakeStart = now;
        }
        if (pr->handshakeStart && now - *pr->handshakeStart > cfg.tlsHandshakeTimeout) {
          pr->abortReason = "TLS handshake timeout after " + secondsText(cfg.tlsHandshakeTimeout);
          return 1;
        }
      }
    }
    if (now - pr->lastActivity > cfg.idleTimeout) {
      pr->abortReason = "no data received from the server for " + secondsText(cfg.idleTimeout);
      return 1;
    }
    return 0;
  }

  static bool socketConnected(curl_socket_t s) {
    if (s == CURL_SOCKET_BAD) return false;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    return getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
  }

  static bool tunnelReady(curlTransport* self) {
    if (!self->proxy_.starts_with("http")) return true;
    long code = 0;
    curl_easy_getinfo(self->curl_, CURLINFO_HTTP_CONNECTCODE, &code);
    return code != 0;
  }

  static curl_socket_t onOpenSocket(void* p, curlsocktype, struct curl_sockaddr* addr) {
    auto* pr = static_cast<progress*>(p);
    pr->newSocket = true;
    // Close-on-exec: a credential plugin started later must not inherit it.
    pr->socket = socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    return pr->socket;
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* out) {
    std::string_view line(data, size * n);
    // A new status line (after a proxy's CONNECT answer, say) starts a new header block.
    if (line.starts_with("HTTP/")) static_cast<std::string*>(out)->clear();
    constexpr std::string_view name = "retry-after:";
    if (line.size() > name.size() &&
        util::ToLower(std::string(line.substr(0, name.size()))) == name) {
      *static_cast<std::string*>(out) = util::TrimSpace(std::string(line.substr(name.size())));
    }
    return size * n;
  }

  // A body whose length the server announces goes into one buffer of that
  // size. Otherwise it arrives in blocks of at most 1 MiB, joined once it is
  // complete: a growing string would hold its old and new buffers at once,
  // twice the limit at its worst.
  struct bodySink {
    CURL* handle = nullptr;
    std::vector<std::string> blocks;
    size_t size = 0;
    bool tooLarge = false;

    std::string Join() {
      if (blocks.size() == 1) return std::move(blocks[0]);
      std::string body;
      body.reserve(size);
      for (auto& b : blocks) {
        body += b;
        b = std::string();
      }
      return body;
    }
  };

  // Returning less than was given makes curl stop the transfer.
  static size_t onWrite(char* data, size_t size, size_t n, void* out) {
    auto* sink = static_cast<bodySink*>(out);
    size_t len = size * n;
    if (sink->size + len > size_t(kMaxResponseBody)) {
      sink->tooLarge = true;
      return 0;
    }
    constexpr size_t kBlock = size_t(1) << 20;
    if (sink->blocks.empty()) {
      curl_off_t announced = -1;
      if (sink->handle != nullptr) {
        curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      }
      bool fits = announced >= curl_off_t(len) && announced <= kMaxResponseBody;
      sink->blocks.emplace_back().reserve(fits ? size_t(announced) : std::max(kBlock, len));
    } else if (sink->blocks.back().size() + len > sink->blocks.back().capacity()) {
      sink->blocks.emplace_back().reserve(std::max(kBlock, len));
    }
    sink->blocks.back().append(data, len);
    sink->size += len;
    return len;
  }

  // The credentials of one request. None over a connection without TLS, as
  // kubectl: no plugin is run and no oidc token refreshed for it either.
  struct credentials {
    std::string token, cert, key, username, password;
  };

  util::Result<credentials> credentialsFor(bool refresh) {
    credentials c;
    if (plainText_) {
      if (!plainTextNoted_ && hasCredential()) {
        LogV(9, "not sending credentials to " + util::RedactedURL(cfg_.host) +
                    ": the connection is not TLS");
        plainTextNoted_ = true;
      }
      return c;
    }
    c.token = cfg_.bearerToken;
    c.cert = cfg_.certData;
    c.key = cfg_.keyData;
    if (cfg_.oidc) {
      auto t = cfg_.oidc->IDToken();
      if (!t) return util::Fail(std::move(t.error()));
      c.token = std::move(*t);
    }
    if (exec_) {
      auto e = exec_->Get(refresh);
      if (!e) return util::Fail(util::Wrap(e.error(), "getting credentials"));
      c.token = e->token;
      if (!e->clientCertificateData.empty()) {
        if (auto st = CheckClientKey(e->clientKeyData,
                                     "the clientKeyData of the exec plugin's credential");
            !st) {
          return util::Fail(util::Wrap(st.error(), "getting credentials"));
        }
        c.cert = e->clientCertificateData;
        c.key = e->clientKeyData;
      }
    }
    if (c.token.empty()) {
      if (!cfg_.username.empty() || !cfg_.password.empty()) {
        c.username = cfg_.username;
        c.password = cfg_.password;
      } else {
        c.username = urlUser_;
        c.password = urlPassword_;
      }
    }
    return c;
  }

  bool hasCredential() const {
    return !cfg_.bearerToken.empty() || !cfg_.certData.empty() || cfg_.oidc || exec_ ||
           !cfg_.username.empty() || !cfg_.password.empty() || !urlUser_.empty() ||
           !urlPassword_.empty();
  }

  // The IPv4 address of "[::ffff:a.b.c.d]", else "".
  static std::string mappedIPv4(const std::string& host) {
    constexpr std::string_view prefix = "[::ffff:";
    if (!util::ToLower(host).starts_with(prefix) || !host.ends_with(']')) return "";
    std::string v4 = host.substr(prefix.size(), host.size() - prefix.size() - 1);
    in_addr a{};
    return inet_pton(AF_INET, v4.c_str(), &a) == 1 ? v4 : "";
  }

  // libcurl's own error texts quote URLs, a proxy's with its password.
  std::string redacted(std::string text) const {
    for (const std::string* u : {&proxy_, &base_, &cfg_.host}) {
      std::string shown = util::RedactedURL(*u);
      if (shown == *u) continue;
      for (size_t at = text.find(*u); at != std::string::npos; at = text.find(*u, at)) {
        text.replace(at, u->size(), shown);
        at += shown.size();
      }
    }
    return text;
  }

  // The host that this transport's connections go to first (the proxy, when
  // there is one) is looked up once, here, and libcurl is given the
  // addresses: see resolver.h.
  util::Status resolve() {
    if (resolvedDone_) return {};
    std::string host = connectHost_;
    std::vector<std::string> ports = {connectPort_};
    if (!proxy_.empty()) {
      auto p = parseServer(proxy_);
      if (!p) return util::Failf("invalid proxy URL {}", util::GoQuote(util::RedactedURL(proxy_)));
      host = p->host;
      // Without a port in the URL, libcurl's default depends on the kind of proxy.
      bool portGiven = p->hostPort.size() > p->host.size();
      ports = portGiven ? std::vector<std::string>{p->port}
                        : std::vector<std::string>{"80", "443", "1080"};
    }
    if (!host.empty() && !IsIPAddress(host) && mappedIPv4(host).empty()) {
      auto addrs = LookupHost(host);
      if (!addrs) return util::Fail(std::move(addrs.error()));
      std::string list;
      for (const std::string& a : *addrs) {
        if (!list.empty()) list += ",";
        list += a.find(':') != std::string::npos ? "[" + a + "]" : a;
      }
      std::string bare = host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
      for (const std::string& port : ports) {
        for (const std::string& name : {bare, bare + "."}) {
          resolved_ = curl_slist_append(resolved_, (name + ":" + port + ":" + list).c_str());
        }
      }
    }
    resolvedDone_ = true;
    return {};
  }

  util::Result<HTTPResponse> perform(const HTTPRequest& req, bool refreshCredential,
                                     const StreamHandlers* streamHandlers = nullptr) {
    if (auto st = resolve(); !st) {
      return util::Fail(
          util::Wrap(std::move(st.error()), util::RequestName(req.method, cfg_.host + req.path)));
    }
    auto creds = credentialsFor(refreshCredential);
    if (!creds) return util::Fail(std::move(creds.error()));
    const std::string& token = creds->token;
    const std::string &cert = creds->cert, &key = creds->key;

    std::vector<HeaderField> fields;
    if (!token.empty()) fields.emplace_back("Authorization", "Bearer " + token);
    for (HeaderField& f : ImpersonationHeaders(cfg_.impersonate)) fields.push_back(std::move(f));
    for (const auto& [name, value] : fields) {
      // Refused as the Go client refuses it; the value is never shown.
      if (!ValidHeaderValue(value)) {
        return util::Failf("{}: invalid header field value for {}",
                           util::RequestName(req.method, cfg_.host + req.path),
                           util::GoQuote(name));
      }
    }

    CURL* h = curl_;
    curl_easy_reset(h);
    std::string url = base_ + req.path;
    char errbuf[CURL_ERROR_SIZE] = {0};
    HTTPResponse resp;
    bodySink sink;
    sink.handle = h;
    progress pr;
    pr.start = pr.lastActivity = SteadyClock::now();
    pr.self = this;
    pr.resendable = req.method == "GET";
    StreamSink stream;
    stream.handle = h;
    stream.handlers = streamHandlers;
    if (streamHandlers != nullptr) pr.stream = &stream;

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(
        h, CURLOPT_CONNECTTIMEOUT_MS,
        long(std::chrono::duration_cast<std::chrono::milliseconds>(cfg_.connectTimeout).count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "tarn-addon");
    if (pr.stream != nullptr) {
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &StreamSink::Write);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, pr.stream);
    } else {
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onWrite);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    }
    // Refuses a body whose announced length is already too large.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, kMaxResponseBody);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &resp.retryAfter);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &pr);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &pr);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &onPrereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &pr);
    if (connectTo_ != nullptr) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo_);
    if (resolved_ != nullptr) curl_easy_setopt(h, CURLOPT_RESOLVE, resolved_);
    // A connection whose answer was left unfinished is not used again.
    if (abandoned_) {
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    abandoned_ = false;
    // Always set: curl must not apply its own reading of the proxy variables.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy_.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");

    if (cfg_.insecure) {
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
    }
    // An https proxy is verified with the cluster's trust, as the Go client does.
    SetTrustedCAs(h, trustedCAs_);
    SetTLSFloor(h);
    curl_blob certBlob{const_cast<char*>(cert.data()), cert.size(), CURL_BLOB_COPY};
    curl_blob keyBlob{const_cast<char*>(key.data()), key.size(), CURL_BLOB_COPY};
    if (!cert.empty()) {
      curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &certBlob);
      curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
      curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &keyBlob);
      curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
      // Encrypted keys are refused before this; an empty passphrase keeps
      // OpenSSL from asking for one should any reach it.
      curl_easy_setopt(h, CURLOPT_KEYPASSWD, "");
    }
    if (!creds->username.empty() || !creds->password.empty()) {
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
      curl_easy_setopt(h, CURLOPT_USERNAME, creds->username.c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, creds->password.c_str());
    }

    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    headers = curl_slist_append(headers, "Expect:");
    if (!req.contentType.empty()) {
      headers = curl_slist_append(headers, ("Content-Type: " + req.contentType).c_str());
    }
    if (!hostHeader_.empty()) headers = curl_slist_append(headers, hostHeader_.c_str());
    for (const HeaderField& f : fields) {
      headers = curl_slist_append(headers, CurlHeaderLine(f).c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    if (req.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      if (!req.body.empty() || req.method != "DELETE") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
      }
    }

    CURLcode rc = curl_easy_perform(h);
    lastCode_ = rc;
    lastStreamEnded_ = (rc == CURLE_HTTP2_STREAM || rc == CURLE_PARTIAL_FILE) &&
                       std::string_view(errbuf).find("before end of the underlying stream") !=
                           std::string_view::npos;
    curl_slist_free_all(headers);
    // The Authorization header text must not outlive the request.
    for (HeaderField& f : fields) std::fill(f.second.begin(), f.second.end(), '\0');

    long connects = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
    connections_ += connects;
    if (stream.stopped) {
      rc = CURLE_OK;  // ended by its receiver
      abandoned_ = true;
    }
    if (rc != CURLE_OK) {
      std::string why;
      if (rc == CURLE_ABORTED_BY_CALLBACK && !pr.abortReason.empty()) {
        why = pr.abortReason;
      } else if ((rc == CURLE_WRITE_ERROR && sink.tooLarge) || rc == CURLE_FILESIZE_EXCEEDED) {
        why = responseTooLarge();
      } else if (rc == CURLE_OPERATION_TIMEDOUT && pr.newSocket) {
        why = "connection timed out after " + secondsText(cfg_.connectTimeout) + ": " +
              (errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
      } else {
        why = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
      }
      why = redacted(std::move(why)) + MissingRootsNote(rc, cfg_.caData);
      util::Error e =
          util::Errorf("{}: {}", util::RequestName(req.method, cfg_.host + req.path), why);
      if (CertificateFailure(rc)) e.WithAPIStatus(0, std::string(kCertificateFailureReason));
      return util::Fail(std::move(e));
    }
    resp.body = pr.stream != nullptr ? std::move(stream.errorBody) : sink.Join();
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
    char* ct = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct);
    if (ct != nullptr) resp.contentType = ct;
    return resp;
  }

  RESTConfig cfg_;
  CURL* curl_ = nullptr;
  curl_slist* connectTo_ = nullptr;
  curl_slist* resolved_ = nullptr;  // the looked-up addresses, as libcurl takes them
  bool resolvedDone_ = false;
  std::string connectHost_, connectPort_;
  std::string base_;
  std::string proxy_;                  // as curl takes it; empty: connect directly
  std::string hostHeader_;             // "Host: ..." when the URL names the TLS server name instead
  std::string urlUser_, urlPassword_;  // the server URL's user information then
  std::shared_ptr<ExecCredentialProvider> exec_;
  std::string trustedCAs_;  // the certificates of the kubeconfig's CA that parse
  bool plainText_ = false;  // http: no credential is sent
  bool plainTextNoted_ = false;
  int64_t connections_ = 0;
  bool abandoned_ = false;        // the last answer was ended before it was complete
  CURLcode lastCode_ = CURLE_OK;  // of the last transfer
  // Its HTTP/2 stream ended with the connection under it, not by a reset.
  bool lastStreamEnded_ = false;

  // The connection ended before any answer: the server closed it or sent a
  // GOAWAY that left the request unprocessed. Not a timeout, a refusal of
  // this program's own callbacks, or a TLS failure.
  static bool lostBeforeAnswer(CURLcode rc) {
    return rc == CURLE_HTTP2 || rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR ||
           rc == CURLE_SEND_ERROR;
  }

 public:
  curlTransport(const curlTransport&) = delete;
  curlTransport& operator=(const curlTransport&) = delete;
};

class curlTransportFactory final : public TransportFactory {
 public:
  util::Result<std::unique_ptr<Transport>> NewTransport(const RESTConfig& config) override {
    auto t = std::make_unique<curlTransport>(config);
    if (auto st = t->Init(); !st) return util::Fail(st.error());
    return std::unique_ptr<Transport>(std::move(t));
  }
};

}  // namespace

std::shared_ptr<TransportFactory> NewCurlTransportFactory() {
  return std::make_shared<curlTransportFactory>();
}

}  // namespace drel::kube
