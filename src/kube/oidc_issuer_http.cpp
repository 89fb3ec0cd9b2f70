/*
 * Carries requests to the issuer over libcurl. NewCurlIssuerDo settles the CA text once and
 * returns a function that sets up a new handle for each request, so calls share no connection.
 * Whatever HTTP status arrives is returned as an answer for the caller to judge; only a failed
 * transfer becomes an error, which names the request.
 */
#include <curl/curl.h>

#include "kube/oidc.h"
#include "kube/pem.h"
#include "kube/proxy.h"
#include "kube/tls_trust.h"
#include "util/strings.h"
#include "util/url_escape.h"

namespace drel::kube {
namespace {

// The most of an issuer's answer that is read.
constexpr size_t kMaxIssuerBody = size_t(1) << 20;

// Returning fewer bytes than were handed over makes libcurl stop with CURLE_WRITE_ERROR, which the
// request function reports as an answer that is too large. A body of exactly 1048576 bytes still
// fits.
size_t onIssuerWrite(char* data, size_t size, size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() + size * n > kMaxIssuerBody) return 0;
  body->append(data, size * n);
  return size * n;
}

// The proxy for url as for any server: the environment's, Go's rules.
std::string proxyFor(const std::string& url) {
  CURLU* u = curl_url();
  std::string proxy;
  // A URL that does not parse leaves the proxy empty. CURLU_DEFAULT_PORT supplies the port when
  // the URL has none, 443 for https.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string h = host;
      // libcurl keeps the brackets of an IPv6 host: "[::1]" is looked up as "::1".
      if (h.starts_with('[') && h.ends_with(']')) h = h.substr(1, h.size() - 2);
      proxy = ProxyEnvironment::FromProcess().ProxyFor(scheme, h, port);
    }
    // Pointers that were not filled in are still null, which curl_free accepts.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return proxy;
}

}  // namespace

IssuerDoFunc NewCurlIssuerDo(std::string caPEM) {
  // Blocks of the CA that do not parse are skipped, as for the API server; a
  // CA of which nothing parses stays as given, to fail, never to fall back on
  // the system's roots.
  if (std::string usable = ParsableCertificates(caPEM); !usable.empty()) caPEM = usable;
  return [caPEM = std::move(caPEM)](const IssuerRequest& req) -> util::Result<IssuerResponse> {
    CURL* h = curl_easy_init();
    if (h == nullptr) return util::Failf("unable to create an HTTP client");
    IssuerResponse resp;
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string proxy = proxyFor(req.url);
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // No answer hangs: a transfer that stalls for a minute is given up.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "tarn-addon");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onIssuerWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &resp.body);
    // Set even when empty: an empty string turns proxies off, while leaving the option out would
    // let libcurl read the environment itself. The empty CURLOPT_NOPROXY likewise overrides
    // no_proxy, which proxyFor has already dealt with.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    SetTrustedCAs(h, caPEM);
    SetTLSFloor(h);
    if (req.basicAuth) {
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
      curl_easy_setopt(h, CURLOPT_USERNAME, req.basicUser.c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, req.basicPassword.c_str());
    }
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    if (req.method == "POST") {
      headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
      // A header without a value removes it, so libcurl does not hold back a body to wait for "100
      // Continue".
      headers = curl_slist_append(headers, "Expect:");
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // libcurl does not copy this body; req has to outlive the transfer.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = curl_easy_perform(h);
    // The list must stay alive until the transfer is done.
    curl_slist_free_all(headers);
    if (rc == CURLE_OK) {
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
      char* ct = nullptr;
      curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct);
      // ct points into memory of the handle, so it is copied before the cleanup.
      if (ct != nullptr) resp.contentType = ct;
    }
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) {
      std::string why =
          rc == CURLE_WRITE_ERROR
              ? fmt::format("the answer is larger than {} KiB", kMaxIssuerBody >> 10)
              : (errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc)) + MissingRootsNote(rc, caPEM);
      return util::Failf("{}: {}", util::RequestName(req.method, req.url), why);
    }
    return resp;
  };
}

}  // namespace drel::kube
