#include "kube/tls_trust.h"

namespace drel::kube {

void SetTrustedCAs(CURL* h, const std::string& caPEM) {
  if (caPEM.empty()) return;  // libcurl's defaults: the system roots
  curl_blob ca{const_cast<char*>(caPEM.data()), caPEM.size(), CURL_BLOB_COPY};
  // A blob replaces the default bundle file, but not the default directory,
  // whose certificates would be trusted as well: both are cleared.
  for (CURLoption o :
       {CURLOPT_CAINFO, CURLOPT_CAPATH, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH}) {
    curl_easy_setopt(h, o, static_cast<char*>(nullptr));
  }
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &ca);
}

}  // namespace drel::kube
