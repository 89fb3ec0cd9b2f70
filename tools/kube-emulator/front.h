#pragma once

// The emulator's TLS front. Clients connect here; the front does the TLS
// handshake (a client certificate is asked for, not required), speaks HTTP/2
// (ALPN h2) or HTTP/1.1 with them, and passes every request on to the plain
// HTTP/1.1 server behind it over a loopback connection of its own: HTTP/1.1
// client connections are relayed byte for byte over one backend connection,
// each HTTP/2 stream gets a backend connection for its one request.
//
// The server behind learns who the client is from the front alone: Peer()
// answers for the backend connections the front opened, keyed by their local
// port, which the front binds before it connects. Anything else reaching the
// backend is a stranger and gets no client-certificate identity.

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "util/error.h"

namespace drel::emulator {

struct FrontOptions {
  std::string host = "127.0.0.1";  // where clients connect
  int port = 0;                    // 0: any free port
  int backendPort = 0;             // the plain HTTP/1.1 server on 127.0.0.1
  bool http1Only = false;          // offer only http/1.1 (a proxy that speaks nothing newer)
  int maxConcurrentStreams = 100;  // the HTTP/2 setting announced to every client
};

// What the front knows of the client behind one backend connection.
struct FrontPeer {
  bool certificate = false;  // presented a client certificate the CA verified
  bool http2 = false;
};

class Front {
 public:
  // Takes ownership of ctx (certificate, key and client CA set up).
  Front(FrontOptions options, SSL_CTX* ctx);
  ~Front();
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;

  util::Status Listen();
  int Port() const { return port_; }
  // Accepts connections in a thread of its own until Stop().
  void Start();
  // Closes every client connection and waits for the front's threads.
  void Stop();

  // The client behind the backend connection from addr:port; none for a
  // connection the front did not open.
  std::optional<FrontPeer> Peer(const std::string& addr, int port);
  // Whether the client's side of that backend connection is gone: the
  // connection closed, or the HTTP/2 stream it carries was reset.
  bool Gone(const std::string& addr, int port);
  // Closes the client connection behind that backend connection at once.
  void Drop(const std::string& addr, int port);

  struct Client;
  struct Stream;
  struct Link {
    std::shared_ptr<Client> client;
    std::shared_ptr<Stream> stream;  // HTTP/2 only
    bool done = false;               // the backend connection is closed
  };

 private:
  void acceptLoop();
  void serve(int fd);
  void serveHTTP1(const std::shared_ptr<Client>& c);
  void serveHTTP2(const std::shared_ptr<Client>& c);
  void forward(std::shared_ptr<Client> c, std::shared_ptr<Stream> s);
  // Opens a backend connection registered under link; -1 when it fails.
  int connectBackend(const Link& link, int& localPort);
  void unregister(int localPort);
  std::optional<Link> find(const std::string& addr, int port);
  // Runs fn in a detached thread counted until it returns.
  template <typename F>
  void spawn(F fn);

  FrontOptions options_;
  SSL_CTX* ctx_;
  int listenFd_ = -1;
  int port_ = 0;
  int stopFd_ = -1;  // an eventfd that wakes the accept loop
  std::atomic<bool> stopping_ = false;

  std::mutex mu_;
  std::condition_variable idle_;
  int threads_ = 0;
  std::set<std::shared_ptr<Client>> clients_;
  std::map<int, Link> links_;  // backend local port -> client
};

}  // namespace drel::emulator
