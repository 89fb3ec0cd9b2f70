#pragma once

// An HTTPS server on 127.0.0.1, with its own test CA, in front of the
// emulator: it records the method, path and headers of every request and
// passes the request on (Authorization included, over a connection of its
// own), answering with the emulator's answer. A client sees the emulator;
// the test sees exactly which headers the client sent.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace drel::e2e {

class RecordingFront {
 public:
  struct Recorded {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order

    // The values of a header (names compared without case).
    std::vector<std::string> Values(const std::string& name) const;
  };

  // Over plain HTTP when plainHTTP, as a server or a proxy without TLS would be.
  explicit RecordingFront(int emulatorPort, bool plainHTTP = false);  // throws on failure
  ~RecordingFront();
  RecordingFront(const RecordingFront&) = delete;
  RecordingFront& operator=(const RecordingFront&) = delete;

  int Port() const { return port_; }
  std::string URL() const;  // https://127.0.0.1:PORT (http:// when plain)
  // Its CA (the server certificate names 127.0.0.1 and localhost).
  const std::string& CACert() const { return caPEM_; }
  std::vector<Recorded> Requests() const;
  void ClearRequests();

 private:
  std::string caPEM_;
  int upstream_ = 0;
  bool plain_ = false;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Recorded> requests_;
};

}  // namespace drel::e2e
