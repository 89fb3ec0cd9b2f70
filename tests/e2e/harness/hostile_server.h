#pragma once

// A small plain-HTTP server on 127.0.0.1 that answers like a broken or hostile
// API server (or a proxy in front of one), for end-to-end tests of what the
// client does with such answers. GET /version answers as a real server does;
// every other request gets the response the test set.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace drel::e2e {

struct HostileResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  // Instead of body: this many bytes of filler (body repeated, or spaces when
  // empty) announced with Content-Length, or, when endless, sent chunked
  // until the client gives up.
  uint64_t fillerBytes = 0;
  bool endless = false;
};

class HostileServer {
 public:
  HostileServer();  // listens on an ephemeral port; throws on failure
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::string URL() const;  // http://127.0.0.1:PORT
  void Set(HostileResponse response);
  // Request lines ("GET /path") received so far.
  std::vector<std::string> Requests() const;
  // A kubeconfig (current context "hostile", a bearer token) for this server.
  std::string Kubeconfig() const;

 private:
  void acceptLoop();
  void serve(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  HostileResponse response_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace drel::e2e
