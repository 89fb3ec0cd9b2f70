#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kube/clock.h"
#include "kube/log.h"
#include "kube/transport.h"

namespace drel::kube::testing {

// Time that moves only when someone sleeps.
class FakeClock final : public Clock {
 public:
  TimePoint Now() override { return now; }
  void Sleep(Duration d) override {
    sleeps.push_back(d);
    now += d;
  }
  Duration Elapsed() const { return now - start; }

  TimePoint start{};
  TimePoint now{};
  std::vector<Duration> sleeps;
};

// What the fake server saw and how it answers. `handler` decides each answer;
// by default /version succeeds and everything else is 404 NotFound.
struct FakeServer {
  std::vector<HTTPRequest> requests;
  std::vector<RESTConfig> configs;  // one per transport made
  int transportsMade = 0;
  std::function<util::Result<HTTPResponse>(const HTTPRequest&)> handler;
  // Answers streamed requests (watches); unset: the transport cannot stream.
  std::function<util::Result<HTTPResponse>(const HTTPRequest&, const StreamHandlers&)> streamer;

  util::Result<HTTPResponse> Serve(const HTTPRequest& r) {
    requests.push_back(r);
    if (handler) return handler(r);
    if (r.path == "/version")
      return HTTPResponse{200, R"({"gitVersion":"v1.31.0"})", "application/json", ""};
    return HTTPResponse{
        404,
        R"({"kind":"Status","status":"Failure","reason":"NotFound","code":404,"message":"not found"})",
        "application/json", ""};
  }
};

class FakeTransport final : public Transport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeServer> s) : s_(std::move(s)) {}
  util::Result<HTTPResponse> Do(const HTTPRequest& r) override { return s_->Serve(r); }
  util::Result<HTTPResponse> Stream(const HTTPRequest& r, const StreamHandlers& h) override {
    if (!s_->streamer) return Transport::Stream(r, h);
    s_->requests.push_back(r);
    return s_->streamer(r, h);
  }

 private:
  std::shared_ptr<FakeServer> s_;
};

class FakeTransportFactory final : public TransportFactory {
 public:
  explicit FakeTransportFactory(std::shared_ptr<FakeServer> s) : s_(std::move(s)) {}
  util::Result<std::unique_ptr<Transport>> NewTransport(const RESTConfig& c) override {
    s_->transportsMade++;
    s_->configs.push_back(c);
    return std::unique_ptr<Transport>(std::make_unique<FakeTransport>(s_));
  }

 private:
  std::shared_ptr<FakeServer> s_;
};

// Collects what the cluster client logs while it lives.
class LogCapture {
 public:
  struct Line {
    int level;
    std::string text;
  };
  LogCapture() {
    prev_ = SetLogSink([this](int l, std::string_view t, const std::source_location&) {
      lines.push_back({l, std::string(t)});
    });
  }
  ~LogCapture() { SetLogSink(prev_); }
  std::vector<Line> lines;

 private:
  LogSink prev_;
};

inline HTTPResponse JSONResponse(long status, std::string body) {
  return HTTPResponse{status, std::move(body), "application/json", ""};
}

// A Status body as the API server writes it.
inline HTTPResponse StatusResponse(long code, std::string reason, std::string message) {
  return JSONResponse(
      code, R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":")" +
                message + R"(","reason":")" + reason + R"(","code":)" + std::to_string(code) + "}");
}

}  // namespace drel::kube::testing
