/*
 * Puts one handler in front of all routing: it logs the request under mu_, sends it to the
 * emulator over a new TLS connection and copies back the status, body and content type. The
 * constructor returns once the server runs, and the destructor stops it before joining its thread.
 */
#include "e2e/harness/recording_front.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "e2e/harness/tls_server.h"
#include "util/strings.h"

namespace drel::e2e {

std::vector<std::string> RecordingFront::Recorded::Values(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    // A header sent twice gives two entries; an absent one gives an empty list.
    if (util::ToLower(k) == util::ToLower(name)) out.push_back(v);
  }
  return out;
}

RecordingFront::RecordingFront(int emulatorPort, bool plainHTTP)
    : upstream_(emulatorPort), plain_(plainHTTP) {
  if (plainHTTP) {
    // caPEM_ stays empty here, as there is no certificate to trust.
    server_ = std::make_unique<httplib::Server>();
  } else {
    auto creds = emulator::MintCredentials();
    if (!creds) throw std::runtime_error("recording front: " + creds.error().Text());
    caPEM_ = creds->caCert;
    server_ = NewTLSServer(*creds, "recording front");
  }

  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // The target keeps the query string, which the path alone would lose.
    Recorded r{req.method, req.target, {req.headers.begin(), req.headers.end()}};
    {
      // Held for the log entry alone, so Requests() does not wait for the emulator. The entry is
      // there even if the emulator fails.
      std::lock_guard lock(mu_);
      requests_.push_back(r);
    }
    httplib::SSLClient up("127.0.0.1", upstream_);
    up.enable_server_certificate_verification(false);
    // The target is encoded already; encoding it again would turn %2F into %252F.
    up.set_url_encode(false);
    up.set_read_timeout(30, 0);
    httplib::Request fwd;
    fwd.method = req.method;
    fwd.path = req.target;
    fwd.body = req.body;
    // Other headers are recorded but not passed on.
    for (const char* h : {"Authorization", "Accept", "Content-Type", "User-Agent"}) {
      if (req.has_header(h)) fwd.headers.emplace(h, req.get_header_value(h));
    }
    auto answer = up.send(fwd);
    if (!answer) {
      res.status = 502;
      res.set_content("the emulator did not answer", "text/plain");
    } else {
      res.status = answer->status;
      res.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
    }
    // Handled ends the request here; no routes are registered to fall back on.
    return httplib::Server::HandlerResponse::Handled;
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("recording front: cannot listen");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Stopping works only once the server runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RecordingFront::~RecordingFront() {
  server_->stop();
  thread_.join();
}

std::string RecordingFront::URL() const {
  return (plain_ ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
}

std::vector<RecordingFront::Recorded> RecordingFront::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void RecordingFront::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

}  // namespace drel::e2e
