#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

// One connection to one API server. Do returns any HTTP response (error
// statuses included) and fails only when no response arrived. Unit tests use
// a fake that records requests and returns canned responses.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual util::Result<HTTPResponse> Do(const HTTPRequest& request) = 0;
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
