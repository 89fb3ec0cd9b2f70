/*
 * Terminates TLS for clients and relays their requests to a loopback HTTP/1.1 server, using one
 * accept thread, one thread per client connection and one per forwarded HTTP/2 request. serve()
 * does the handshake, then runs a byte relay or an nghttp2 loop. In the loop, callbacks fill a
 * Stream, forward() fetches its answer, and Wake() tells the connection's thread, which alone
 * touches the nghttp2 session. mu_ guards the links, the clients and the thread count, and is
 * taken before a Stream's mu where both are held. Listen() must succeed before Start(), and Stop()
 * waits until no thread is left.
 */
#include "front.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "util/strings.h"

namespace drel::emulator {

// One accepted client connection.
struct Front::Client {
  // serve() releases fd and ssl when the connection ends and resets them here, so the destructor
  // does not release them twice.
  int fd = -1;
  SSL* ssl = nullptr;
  // Set after the handshake and before a backend connection exists, so Peer() can read this and
  // http2 without a lock.
  bool certificate = false;
  bool http2 = false;
  std::atomic<bool> closed = false;
  // HTTP/2: the streams whose backend answer moved on, for the connection's thread.
  int wakeFd = -1;
  std::mutex mu;
  std::deque<int32_t> ready;

  void Wake(int32_t id) {
    {
      // The id is queued before the eventfd is written, while serveHTTP2 clears the eventfd before
      // it takes the queue. An id that misses one swap therefore leaves the eventfd readable for
      // the next round.
      std::lock_guard lock(mu);
      ready.push_back(id);
    }
    uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd, &one, sizeof one);
    (void)ignored;
  }
  // Runs when the last shared owner lets go. wakeFd stays open until then, because a forward() may
  // still call Wake() after the connection has ended.
  ~Client() {
    if (ssl != nullptr) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

// One HTTP/2 request and, as it arrives from the backend, its answer.
struct Front::Stream {
  int32_t id = 0;
  // The request, filled by the connection's thread before the forward starts.
  std::string method, path, authority;
  httplib::Headers headers;
  std::string body;

  // Shared between the forwarding thread and the connection's thread.
  std::mutex mu;
  std::condition_variable drained;
  bool answered = false;  // status and headers are in
  // Set once the session has been given a response or a reset, so repeated wakes cannot answer the
  // stream twice.
  bool submitted = false;
  int status = 0;
  httplib::Headers answer;
  std::string data;  // body bytes not yet sent on
  // The forwarding thread has finished, well or not; data may still hold bytes to send.
  bool eof = false;
  bool failed = false;    // the backend connection broke before the answer was complete
  bool deferred = false;  // nghttp2 waits for data
  std::atomic<bool> closed = false;
  int backendFd = -1;

  void Close() {
    // Set before the lock is taken: a forwarding thread that tested the flag too early is by then
    // waiting on drained and gets the notification, and one that stores its descriptor later sees
    // the flag.
    closed = true;
    std::lock_guard lock(mu);
    if (backendFd >= 0) ::shutdown(backendFd, SHUT_RDWR);
    drained.notify_all();
  }
};

namespace {

// Tested before an append, so the buffer can pass it by one chunk: with 1,048,575 bytes held, a
// chunk of 16,384 is still taken and makes 1,064,959.
constexpr size_t kBuffered = 1 << 20;  // backend bytes held per stream before it waits

bool writeAll(SSL* ssl, const uint8_t* p, size_t n) {
  while (n > 0) {
    int w = SSL_write(ssl, p, static_cast<int>(std::min<size_t>(n, 1 << 20)));
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed backend into an error return instead of a SIGPIPE.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Chooses h2 when the client offers it (and the front may), else http/1.1.
int selectProtocol(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                   unsigned int inlen, void* arg) {
  bool http1Only = *static_cast<bool*>(arg);
  const unsigned char* found = nullptr;
  // Each name follows its length byte: an offer of h2 and http/1.1 takes 12 bytes, with entries at
  // i = 0 and i = 3. The min keeps an overlong length inside the buffer.
  for (unsigned int i = 0; i < inlen; i += 1 + in[i]) {
    std::string_view p(reinterpret_cast<const char*>(in + i + 1),
                       std::min<unsigned int>(in[i], inlen - i - 1));
    // The client's order does not matter: h2 ends the search, while http/1.1 is remembered and the
    // search goes on.
    if (p == "h2" && !http1Only) {
      found = in + i;
      break;
    }
    if (p == "http/1.1" && found == nullptr) found = in + i;
  }
  // The handshake continues with no protocol chosen, and serve() then treats the client as
  // HTTP/1.1.
  if (found == nullptr) return SSL_TLSEXT_ERR_NOACK;
  *out = found + 1;
  *outlen = found[0];
  return SSL_TLSEXT_ERR_OK;
}

// Headers that belong to one hop and never cross the front.
bool hopByHop(std::string_view name) {
  // Matching is exact, so callers must pass lower-case names.
  static const std::set<std::string, std::less<>> names{
      "connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade", "te"};
  return names.contains(name);
}

}  // namespace

Front::Front(FrontOptions options, SSL_CTX* ctx) : options_(std::move(options)), ctx_(ctx) {
  // OpenSSL keeps the pointer to http1Only and the callback reads through it, so this object must
  // outlive the handshakes made with the context.
  SSL_CTX_set_alpn_select_cb(ctx_, selectProtocol, &options_.http1Only);
}

Front::~Front() {
  // The threads use the descriptors and the context, so they must end before either is released.
  Stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
  SSL_CTX_free(ctx_);
}

util::Status Front::Listen() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(options_.port));
  // inet_pton accepts numeric addresses only, so this one name is mapped by hand.
  std::string host = options_.host == "localhost" ? "127.0.0.1" : options_.host;
  sockaddr_in6 addr6{};
  addr6.sin6_family = AF_INET6;
  addr6.sin6_port = addr.sin_port;
  bool v6 = inet_pton(AF_INET6, host.c_str(), &addr6.sin6_addr) == 1;
  if (!v6 && inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    return util::Failf("cannot listen on {}", options_.host);
  }
  listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound = v6 ? ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6)
                 : ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (listenFd_ < 0 || bound != 0 || ::listen(listenFd_, 128) != 0) {
    return util::Failf("cannot listen on {}:{}: {}", options_.host, options_.port,
                       std::strerror(errno));
  }
  // With port 0 the kernel chooses, so the real port is read back for Port().
  sockaddr_storage got{};
  socklen_t len = sizeof got;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&got), &len);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&got)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&got)->sin_port);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  return {};
}

template <typename F>
void Front::spawn(F fn) {
  {
    // Counted before the thread exists. Connection and forwarding threads are spawned from threads
    // that are themselves counted, so the count cannot reach zero while work is being handed on.
    std::lock_guard lock(mu_);
    threads_++;
  }
  std::thread([this, fn = std::move(fn)]() mutable {
    fn();
    // The notification goes out under mu_, so Stop() cannot return until this thread has let go of
    // the lock.
    std::lock_guard lock(mu_);
    if (--threads_ == 0) idle_.notify_all();
  }).detach();
}

void Front::Start() {
  spawn([this] { acceptLoop(); });
}

void Front::Stop() {
  // A later call returns at once, without waiting for the threads.
  if (stopping_.exchange(true)) return;
  // The eventfd is not read anywhere, so one write keeps it readable even if the accept loop polls
  // later.
  if (stopFd_ >= 0) {
    uint64_t one = 1;
    ssize_t ignored = ::write(stopFd_, &one, sizeof one);
    (void)ignored;
  }
  // serve() tests stopping_ under this lock before it adds a client, so a connection is either in
  // clients_ by now or turned away there.
  std::unique_lock lock(mu_);
  for (const auto& c : clients_) {
    c->closed = true;
    ::shutdown(c->fd, SHUT_RDWR);
  }
  // A thread reading a backend answer does not watch the client's socket, so its backend
  // connection is shut down as well.
  for (auto& [port, link] : links_) {
    if (link.stream) {
      std::lock_guard streamLock(link.stream->mu);
      if (link.stream->backendFd >= 0) ::shutdown(link.stream->backendFd, SHUT_RDWR);
    }
  }
  // The wait gives up mu_, which the threads need to unregister links, leave clients_ and count
  // themselves down.
  idle_.wait(lock, [this] { return threads_ == 0; });
}

void Front::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (stopping_) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    spawn([this, fd] { serve(fd); });
  }
}

void Front::serve(int fd) {
  auto c = std::make_shared<Client>();
  c->fd = fd;
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      c->fd = -1;
      return;
    }
    clients_.insert(c);
  }
  // A handshake that stalls gives up instead of holding the thread.
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  c->ssl = SSL_new(ctx_);
  SSL_set_fd(c->ssl, fd);
  if (SSL_accept(c->ssl) == 1) {
    // Zero turns the limit off again, since an established connection may be idle for long.
    timeval none{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    // SSL_get_verify_result also gives X509_V_OK when no certificate was sent, so its presence is
    // tested first.
    if (X509* peer = SSL_get_peer_certificate(c->ssl); peer != nullptr) {
      X509_free(peer);
      c->certificate = SSL_get_verify_result(c->ssl) == X509_V_OK;
    }
    const unsigned char* alpn = nullptr;
    unsigned int alpnLen = 0;
    SSL_get0_alpn_selected(c->ssl, &alpn, &alpnLen);
    c->http2 = std::string_view(reinterpret_cast<const char*>(alpn), alpnLen) == "h2";
    if (c->http2) {
      serveHTTP2(c);
    } else {
      serveHTTP1(c);
    }
  }
  c->closed = true;
  // Streams still being forwarded keep the record, not the connection.
  std::lock_guard lock(mu_);
  // Done under mu_ because Stop() and Drop() shut down c->fd under it; otherwise they could hit a
  // descriptor number that is already in use again.
  clients_.erase(c);
  SSL_free(c->ssl);
  c->ssl = nullptr;
  ::close(c->fd);
  c->fd = -1;
}

int Front::connectBackend(const Link& link, int& localPort) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The local port is known before the first byte goes out, so the backend
  // can always find who is behind the connection.
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  localPort = ntohs(addr.sin_port);
  {
    std::lock_guard lock(mu_);
    links_[localPort] = link;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  addr.sin_port = htons(static_cast<uint16_t>(options_.backendPort));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Comes before the close, while the port is still held; afterwards another connection could
    // get the port and have its link overwritten.
    unregister(localPort);
    ::close(fd);
    return -1;
  }
  return fd;
}

// A finished link stays known as gone (so a request still running behind it
// sees its client leave) until the port carries a new link; it names nobody.
void Front::unregister(int localPort) {
  std::lock_guard lock(mu_);
  // Assigning an empty link also drops the references to the client and stream records.
  if (auto it = links_.find(localPort); it != links_.end())
    it->second = Link{nullptr, nullptr, true};
}

std::optional<Front::Link> Front::find(const std::string& addr, int port) {
  if (addr != "127.0.0.1") return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = links_.find(port);
  if (it == links_.end()) return std::nullopt;
  // Returned as a copy, so callers can use it after the lock is gone; its shared pointers keep
  // both records alive.
  return it->second;
}

std::optional<FrontPeer> Front::Peer(const std::string& addr, int port) {
  auto link = find(addr, port);
  if (!link || link->done || !link->client) return std::nullopt;
  return FrontPeer{link->client->certificate, link->client->http2};
}

bool Front::Gone(const std::string& addr, int port) {
  auto link = find(addr, port);
  // An unknown port counts as not gone, unlike a finished link, which does.
  if (!link) return false;
  return link->done || !link->client || link->client->closed ||
         (link->stream && link->stream->closed);
}

void Front::Drop(const std::string& addr, int port) {
  if (addr != "127.0.0.1") return;
  // Under the lock: the connection's descriptor is closed under it too.
  std::lock_guard lock(mu_);
  auto it = links_.find(port);
  if (it == links_.end() || it->second.done || !it->second.client) return;
  // For HTTP/2 this ends the whole connection with all its streams, not just the one behind this
  // port.
  Client& c = *it->second.client;
  c.closed = true;
  if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
}

// HTTP/1.1: the bytes go through unchanged, both ways, over one backend connection.
void Front::serveHTTP1(const std::shared_ptr<Client>& c) {
  int localPort = 0;
  int backend = connectBackend({c, nullptr}, localPort);
  if (backend < 0) return;
  char buf[65536];
  bool open = true;
  while (open && !c->closed) {
    pollfd fds[2] = {{c->fd, POLLIN, 0}, {backend, POLLIN, 0}};
    // poll cannot see bytes OpenSSL has already decrypted, so the wait is skipped while some are
    // pending. revents then stay 0 and the backend gets its turn in a later round.
    if (SSL_pending(c->ssl) == 0 && ::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (SSL_pending(c->ssl) > 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      int n = SSL_read(c->ssl, buf, sizeof buf);
      // End of input or an error on either side ends the relay in both directions.
      open = n > 0 && sendAll(backend, buf, static_cast<size_t>(n));
    }
    if (open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t n = ::recv(backend, buf, sizeof buf, 0);
      open = n > 0 && writeAll(c->ssl, reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(n));
    }
  }
  // True when Drop() or Stop() set the flag first. The client then gets no close_notify, so it
  // sees a cut connection and not an orderly end.
  bool dropped = c->closed.exchange(true);
  unregister(localPort);
  ::close(backend);
  if (!dropped) SSL_shutdown(c->ssl);
}

// The backend's answer to one HTTP/2 stream, read in a thread of its own.
void Front::forward(std::shared_ptr<Client> c, std::shared_ptr<Stream> s) {
  httplib::Client backend("127.0.0.1", options_.backendPort);
  int localPort = 0;
  backend.set_socket_options([&](int fd) {
    // httplib connects this socket; binding it first fixes the local port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // On failure localPort stays 0 and no link is made, so Peer() has no client to name for this
    // connection.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    localPort = ntohs(addr.sin_port);
    {
      std::lock_guard lock(mu_);
      links_[localPort] = Link{c, s};
    }
    std::lock_guard lock(s->mu);
    s->backendFd = fd;
    if (s->closed) ::shutdown(fd, SHUT_RDWR);
  });
  // A watch may stay silent for long; the client's end decides when it is over.
  backend.set_read_timeout(std::chrono::hours(24));
  backend.set_write_timeout(std::chrono::seconds(60));
  backend.set_keep_alive(false);
  // The body goes on as the server encoded it, with its Content-Encoding.
  backend.set_decompress(false);
  // The path and query go on exactly as the client encoded them.
  backend.set_url_encode(false);

  httplib::Request req;
  req.method = s->method;
  req.path = s->path;
  req.headers = s->headers;
  if (!s->authority.empty()) req.headers.emplace("Host", s->authority);
  req.body = s->body;
  // Runs when status and headers are in, before the body; returning false stops the transfer for a
  // stream closed meanwhile.
  req.response_handler = [&](const httplib::Response& r) {
    {
      std::lock_guard lock(s->mu);
      s->status = r.status;
      s->answer = r.headers;
      s->answered = true;
    }
    c->Wake(s->id);
    return !s->closed;
  };
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    {
      std::unique_lock lock(s->mu);
      // While the buffer is full this thread does not read, so TCP flow control slows the backend.
      // readAnswer makes room, and Close() ends the wait.
      s->drained.wait(lock, [&] { return s->data.size() < kBuffered || s->closed; });
      if (s->closed) return false;
      s->data.append(data, n);
    }
    c->Wake(s->id);
    return true;
  };
  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  bool ok = backend.send(req, res, err);
  {
    // Reached on success and failure alike. A failure before any headers leaves answered false,
    // and advance() then resets the stream.
    std::lock_guard lock(s->mu);
    s->eof = true;
    s->failed = !ok;
    s->backendFd = -1;
  }
  if (localPort != 0) unregister(localPort);
  c->Wake(s->id);
}

namespace {

// The connection's thread owns the nghttp2 session and the TLS connection.
struct H2 {
  Front* front;
  std::shared_ptr<Front::Client> client;
  std::function<void(std::shared_ptr<Front::Stream>)> forward;
  nghttp2_session* session = nullptr;
  // Holds a stream from its request headers until onClose. The callbacks run on the connection's
  // thread, so the map needs no lock.
  std::map<int32_t, std::shared_ptr<Front::Stream>> streams;
};

ssize_t readAnswer(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                   nghttp2_data_source* source, void*) {
  auto* s = static_cast<Front::Stream*>(source->ptr);
  std::lock_guard lock(s->mu);
  if (s->data.empty()) {
    // Nothing to send yet: nghttp2 stops asking until advance() resumes the stream.
    if (!s->eof) {
      s->deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    // A body cut short ends the stream with an error, not as complete.
    if (s->failed) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    return 0;
  }
  size_t n = std::min(length, s->data.size());
  std::memcpy(buf, s->data.data(), n);
  s->data.erase(0, n);
  s->drained.notify_all();
  // The end flag can travel with the last bytes. After a failure it is held back, so the next call
  // finds the buffer empty and reports the error.
  if (s->data.empty() && s->eof && !s->failed) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

// Moves one stream on after its backend answer changed.
void advance(H2& h, int32_t id) {
  // The stream may have closed since Wake() queued its id.
  auto it = h.streams.find(id);
  if (it == h.streams.end()) return;
  Front::Stream& s = *it->second;
  std::unique_lock lock(s.mu);
  if (s.submitted) {
    // Resumes only a parked stream that now has bytes or an end to report. The lock is released
    // first because readAnswer takes the same non-recursive mutex.
    if (s.deferred && (!s.data.empty() || s.eof)) {
      s.deferred = false;
      lock.unlock();
      nghttp2_session_resume_data(h.session, id);
    }
    return;
  }
  if (!s.answered) {
    if (s.eof) {
      s.submitted = true;
      lock.unlock();
      nghttp2_submit_rst_stream(h.session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    }
    return;
  }
  s.submitted = true;
  // The emulator's faults that only a front can carry out.
  std::string action = httplib::detail::get_header_value(s.answer, "X-Emulator-Front", 0, "");
  if (!action.empty()) {
    lock.unlock();
    // Client stream ids are odd and rise by 2, so stream 7 announces 5 as the last one handled;
    // stream 1 would give -1, so 0 is sent.
    if (action == "goaway") {
      // This stream and every later one were never processed, so the client
      // may retry them elsewhere; the connection ends once the earlier ones are done.
      nghttp2_submit_goaway(h.session, NGHTTP2_FLAG_NONE, id - 2 > 0 ? id - 2 : 0, NGHTTP2_NO_ERROR,
                            nullptr, 0);
      nghttp2_submit_rst_stream(h.session, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
    } else {
      // Any other non-empty value ends as INTERNAL_ERROR.
      uint32_t code = action == "reset REFUSED_STREAM" ? NGHTTP2_REFUSED_STREAM
                      : action == "reset CANCEL"       ? NGHTTP2_CANCEL
                                                       : NGHTTP2_INTERNAL_ERROR;
      nghttp2_submit_rst_stream(h.session, NGHTTP2_FLAG_NONE, id, code);
    }
    return;
  }
  std::vector<std::pair<std::string, std::string>> fields;
  // HTTP/2 requires pseudo-headers before the regular fields.
  fields.emplace_back(":status", std::to_string(s.status));
  for (const auto& [k, v] : s.answer) {
    std::string name = util::ToLower(k);
    if (hopByHop(name)) continue;
    fields.emplace_back(name, v);
  }
  lock.unlock();
  std::vector<nghttp2_nv> nv;
  for (auto& [k, v] : fields) {
    // These pointers lead into fields, which must stay unchanged until nghttp2 copies the names
    // and values in the submit call.
    nv.push_back({reinterpret_cast<uint8_t*>(k.data()), reinterpret_cast<uint8_t*>(v.data()),
                  k.size(), v.size(), NGHTTP2_NV_FLAG_NONE});
  }
  nghttp2_data_provider provider{};
  // A raw pointer: the entry in h.streams keeps the stream alive until onClose.
  provider.source.ptr = it->second.get();
  provider.read_callback = readAnswer;
  nghttp2_submit_response(h.session, id, nv.data(), nv.size(), &provider);
}

int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto& h = *static_cast<H2*>(user);
  // Trailers arrive as HEADERS of another category and must not replace the stream that is
  // collecting the request.
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    auto s = std::make_shared<Front::Stream>();
    s->id = frame->hd.stream_id;
    h.streams[s->id] = s;
  }
  return 0;
}

int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
             const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  auto& h = *static_cast<H2*>(user);
  auto it = h.streams.find(frame->hd.stream_id);
  if (it == h.streams.end()) return 0;
  std::string k(reinterpret_cast<const char*>(name), namelen);
  std::string v(reinterpret_cast<const char*>(value), valuelen);
  Front::Stream& s = *it->second;
  if (k == ":method") {
    s.method = v;
  } else if (k == ":path") {
    s.path = v;
  } else if (k == ":authority") {
    s.authority = v;
  } else if (!k.starts_with(":") && !hopByHop(k) && k != "host") {
    s.headers.emplace(k, v);
  }
  return 0;
}

int onData(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
  auto& h = *static_cast<H2*>(user);
  if (auto it = h.streams.find(id); it != h.streams.end()) {
    it->second->body.append(reinterpret_cast<const char*>(data), len);
  }
  return 0;
}

int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto& h = *static_cast<H2*>(user);
  // A request without a body ends on its HEADERS frame, one with a body usually on its last DATA
  // frame. The request fields no longer change after this, so forward() reads them without the
  // lock.
  if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
    if (auto it = h.streams.find(frame->hd.stream_id); it != h.streams.end()) {
      h.forward(it->second);
    }
  }
  return 0;
}

int onClose(nghttp2_session*, int32_t id, uint32_t, void* user) {
  auto& h = *static_cast<H2*>(user);
  if (auto it = h.streams.find(id); it != h.streams.end()) {
    // Runs for finished and reset streams alike. A forward still in progress holds its own
    // reference, so erasing the entry does not free the stream under it.
    it->second->Close();
    h.streams.erase(it);
  }
  return 0;
}

}  // namespace

void Front::serveHTTP2(const std::shared_ptr<Client>& c) {
  c->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  H2 h{this, c, nullptr, nullptr, {}};
  // The captured copies keep client and stream alive for the forwarding thread after serveHTTP2
  // has returned.
  h.forward = [this, c](std::shared_ptr<Stream> s) { spawn([this, c, s] { forward(c, s); }); };
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, onBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cbs, onHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, onData);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, onFrame);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, onClose);
  nghttp2_session_server_new(&h.session, cbs, &h);
  nghttp2_session_callbacks_del(cbs);
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS,
                                        static_cast<uint32_t>(options_.maxConcurrentStreams)}};
  nghttp2_submit_settings(h.session, NGHTTP2_FLAG_NONE, settings, 1);

  uint8_t buf[65536];
  while (!c->closed) {
    const uint8_t* out = nullptr;
    ssize_t n = 0;
    bool ok = true;
    // Queued output is written before the thread sleeps; this call is also where readAnswer runs.
    while (ok && (n = nghttp2_session_mem_send(h.session, &out)) > 0) {
      ok = writeAll(c->ssl, out, static_cast<size_t>(n));
    }
    if (!ok || n < 0) break;
    // Both are 0, for example, once a GOAWAY has gone out and the streams it let finish are done.
    if (nghttp2_session_want_read(h.session) == 0 && nghttp2_session_want_write(h.session) == 0) {
      break;
    }
    pollfd fds[2] = {{c->fd, POLLIN, 0}, {c->wakeFd, POLLIN, 0}};
    if (SSL_pending(c->ssl) == 0 && ::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (SSL_pending(c->ssl) > 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      int got = SSL_read(c->ssl, buf, sizeof buf);
      if (got <= 0 || nghttp2_session_mem_recv(h.session, buf, static_cast<size_t>(got)) < 0) {
        break;
      }
    }
    if ((fds[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      // One read clears the counter however many wakes it holds, so three wakes can be served in
      // one pass over three ids.
      ssize_t ignored = ::read(c->wakeFd, &count, sizeof count);
      (void)ignored;
      std::deque<int32_t> ready;
      {
        std::lock_guard lock(c->mu);
        ready.swap(c->ready);
      }
      for (int32_t id : ready) advance(h, id);
    }
  }
  c->closed = true;
  // Cuts off forwards still running and releases those waiting on a full buffer, so that their
  // threads can end and Stop() can finish.
  for (auto& [id, s] : h.streams) s->Close();
  h.streams.clear();
  nghttp2_session_del(h.session);
}

}  // namespace drel::emulator
