#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kube/rest_config.h"
#include "util/error.h"

namespace drel::kube {

struct HTTPRequest {
  std::string method;  // GET, POST, PUT, PATCH, DELETE
  std::string path;    // absolute path with query, appended to the server URL
  std::string body;
  std::string contentType;  // of the body, when there is one
};

struct HTTPResponse {
  long status = 0;
  std::string body;
  std::string contentType;
  std::string retryAfter;  // the Retry-After header, when the server sent one
};

// How a streamed answer (a watch) is taken in. `data` receives the body of a
// 2xx answer piece by piece as it arrives; `keepGoing` is asked at least once
// a second while the answer is open. Either returning false ends the answer
// early, which is no failure. `answered` learns the status once the answer's
// head has arrived.
struct StreamHandlers {
  std::function<bool(std::string_view)> data;
  std::function<bool()> keepGoing;
  std::function<void(long status)> answered;
};

// The reason a transport's error carries when the transfer failed on a
// certificate (util::HasReason finds it).
inline constexpr std::string_view kCertificateFailureReason = "CertificateFailure";

// One connection to one API server. Do returns any HTTP response (error
// statuses included) and fails only when no response arrived. Unit tests use
// a fake that records requests and returns canned responses.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual util::Result<HTTPResponse> Do(const HTTPRequest& request) = 0;
  // A GET whose body goes to the handlers while it arrives; the returned
  // response carries the status and, outside 2xx, the body. A transport that
  // cannot stream fails, and its callers do without.
  virtual util::Result<HTTPResponse> Stream(const HTTPRequest& request,
                                            const StreamHandlers& handlers);
  // Connections opened so far (each one a TLS handshake over https).
  virtual int64_t ConnectionsOpened() const { return 0; }
};

// Builds the transport of a client from its REST settings.
class TransportFactory {
 public:
  virtual ~TransportFactory() = default;
  virtual util::Result<std::unique_ptr<Transport>> NewTransport(const RESTConfig& config) = 0;
};

// The standard factory: libcurl, one handle (one kept-alive connection) per
// transport, TLS from memory, exec credential plugins, proxies from the
// kubeconfig or the environment (HTTPS_PROXY, NO_PROXY).
std::shared_ptr<TransportFactory> NewCurlTransportFactory();

}  // namespace drel::kube
