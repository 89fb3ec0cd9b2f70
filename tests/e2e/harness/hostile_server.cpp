/*
 * Accepts loopback connections on one thread and gives each a thread of its own, which parses
 * HTTP/1.1 requests from the raw socket so that an answer can be huge or endless. The constructor
 * binds, learns the port and then starts the accept loop; the destructor raises stopping_, wakes
 * that loop and joins the threads. mu_ guards the response to give, the request log and the thread
 * list. A request is logged before it is answered, so a test that has its answer finds the request
 * in Requests().
 */
#include "e2e/harness/hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace drel::e2e {
namespace {

// Sends all of data; false once the peer is gone.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, a client that hangs up in the middle of an answer would end the whole
    // test process with SIGPIPE.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(size_t(n));
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

HostileServer::HostileServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listenFd_);
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  }
  port_ = ntohs(addr.sin_port);
  // Started last, because a throw above must not leave a joinable thread behind, and acceptLoop
  // needs listenFd_ listening.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HostileServer::~HostileServer() {
  // Set before the shutdown wakes accept4. The acceptor is joined before connections_ is walked
  // without the lock, since it is the thread that adds to it.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listenFd_);
  for (auto& t : connections_) t.join();
}

std::string HostileServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HostileServer::Set(HostileResponse response) {
  std::lock_guard<std::mutex> lock(mu_);
  response_ = std::move(response);
}

std::vector<std::string> HostileServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::string HostileServer::Kubeconfig() const {
  return "apiVersion: v1\nkind: Config\ncurrent-context: hostile\n"
         "clusters:\n- name: hostile\n  cluster:\n    server: " +
         URL() +
         "\n"
         "users:\n- name: hostile\n  user:\n    token: hostile-token\n"
         "contexts:\n- name: hostile\n  context:\n    cluster: hostile\n    user: hostile\n";
}

void HostileServer::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // shut down
    }
    std::lock_guard<std::mutex> lock(mu_);
    // The new thread owns fd and closes it. Finished threads stay in the list until the destructor
    // joins them.
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

// Reads requests (headers, then a Content-Length body) and answers each; a
// connection lives until the client closes it or the server stops.
void HostileServer::serve(int fd) {
  std::string in;
  char buf[8192];
  while (!stopping_) {
    size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) {
      // The wait is cut into 100 ms steps so that an idle connection notices stopping_.
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, 100);
      if (ready == 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      in.append(buf, size_t(n));
      continue;
    }
    std::string head = in.substr(0, end);
    size_t bodyLength = 0;
    for (size_t pos = head.find("\r\n"); pos != std::string::npos;
         pos = head.find("\r\n", pos + 2)) {
      // Starting after the first CRLF skips the request line. On the last header find gives npos,
      // and substr cuts the oversized length at the end of head.
      std::string line = head.substr(pos + 2, head.find("\r\n", pos + 2) - pos - 2);
      if (strncasecmp(line.c_str(), "content-length:", 15) == 0) {
        bodyLength = std::stoul(line.substr(15));
      }
    }
    while (in.size() < end + 4 + bodyLength) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, size_t(n));
    }
    // Cuts at the second space: "GET /api HTTP/1.1" becomes "GET /api".
    std::string requestLine = head.substr(0, head.find(' ', head.find(' ') + 1));
    // Bytes past this request stay in the buffer as the start of the next one.
    in.erase(0, end + 4 + bodyLength);

    HostileResponse r;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(requestLine);
      // Copied so that the sending below runs without mu_; an endless answer would otherwise block
      // Set and Requests.
      r = response_;
    }
    // Compared with the whole target, so a /version with a query string gets the response the test
    // set.
    if (requestLine == "GET /version") {
      r = HostileResponse{.status = 200,
                          .contentType = "application/json",
                          .body = R"({"major":"1","minor":"31","gitVersion":"v1.31.0"})",
                          .fillerBytes = 0,
                          .endless = false};
    }
    std::string header = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) +
                         "\r\nContent-Type: " + r.contentType + "\r\n";
    // Checked before fillerBytes, so endless wins when both are set.
    if (r.endless) {
      if (!sendAll(fd, header + "Transfer-Encoding: chunked\r\n\r\n")) return;
      std::string filler = r.body.empty() ? std::string(64 * 1024, ' ') : r.body;
      char size[32];
      // A chunk starts with its size in hex: 65536 spaces are announced as "10000".
      std::snprintf(size, sizeof size, "%zx\r\n", filler.size());
      std::string chunk = size + filler + "\r\n";
      while (!stopping_ && sendAll(fd, chunk)) {
      }
      return;
    }
    if (r.fillerBytes > 0) {
      if (!sendAll(fd, header + "Content-Length: " + std::to_string(r.fillerBytes) + "\r\n\r\n"))
        return;
      std::string filler = r.body.empty() ? std::string(64 * 1024, ' ') : r.body;
      for (uint64_t sent = 0; sent < r.fillerBytes && !stopping_;) {
        // The last piece is cut to fit: 100000 bytes of spaces go out as 65536 and then 34464.
        std::string_view piece(filler.data(),
                               size_t(std::min<uint64_t>(filler.size(), r.fillerBytes - sent)));
        if (!sendAll(fd, piece)) return;
        sent += piece.size();
      }
      continue;
    }
    if (!sendAll(fd, header + "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n" +
                         r.body)) {
      return;
    }
  }
}

}  // namespace drel::e2e
