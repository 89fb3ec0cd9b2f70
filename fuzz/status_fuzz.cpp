// Any response body an API server or a proxy sends with an error status, and
// the success path's decoding. The first byte picks the HTTP status.
#include "fuzz/fuzz.h"
#include "kube/api_errors.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr long kStatuses[] = {400, 401, 403, 404, 409, 410, 422, 429, 500, 503, 200, 201};
  drel::kube::HTTPResponse response;
  response.status = kStatuses[data[0] % std::size(kStatuses)];
  response.body = std::string(drel::fuzz::Text(data + 1, size - 1));
  response.contentType = "application/json";
  const std::string request = "Get \"https://127.0.0.1:6443/api/v1/namespaces/a/secrets/b\"";
  if (response.status >= 300) {
    auto err = drel::kube::ErrorFromResponse(response, request);
    (void)err.Text();
    (void)drel::util::IsNotFound(err);
    (void)drel::util::IsConflict(err);
  } else {
    (void)drel::kube::DecodeResponse(response, request);
  }
  return 0;
}
