#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace drel::kube {

// Proxy settings from the environment, read the way Go programs (kubectl)
// read them: HTTPS_PROXY or https_proxy for https servers, HTTP_PROXY or
// http_proxy for http servers, NO_PROXY or no_proxy for exceptions (the upper
// case name wins when both are set and not empty).
struct ProxyEnvironment {
  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;

  static ProxyEnvironment FromProcess();

  // The proxy URL for a request to scheme://host:port, or "" to connect
  // directly. localhost and loopback addresses never use a proxy. NO_PROXY is
  // a comma-separated list of "*", host names and domain suffixes (foo.com
  // matches foo.com and its subdomains; .foo.com and *.foo.com only the
  // subdomains), IP addresses and CIDR ranges, each name or address with an
  // optional :port.
  std::string ProxyFor(std::string_view scheme, std::string_view host, std::string_view port) const;
};

// Checks a kubeconfig's proxy-url as kubectl checks it: it must parse as a
// URL (a bare "host:port" does not) and its scheme must be http, https or
// socks5. The error text shows the URL with any password masked.
util::Status CheckProxyURL(std::string_view proxyURL);

// A proxy URL as libcurl should be given it: a missing scheme means http, and
// socks5 lets the proxy resolve host names (as Go's SOCKS5 dialer does).
// Fails for schemes other than http, https, socks5 and socks5h.
util::Result<std::string> CurlProxyURL(std::string_view proxyURL);

}  // namespace drel::kube
