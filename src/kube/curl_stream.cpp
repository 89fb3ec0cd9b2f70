/*
 * Sorts a streamed answer by its status: Write passes 2xx bytes to the data handler and keeps
 * other bodies as error text, while KeepGoing reports the status once and asks whether to go on.
 * Both share stopped, which stays set once a handler ends the answer.
 */
#include "kube/curl_stream.h"

namespace drel::kube {
namespace {
// An error answer is a Kubernetes Status or a short page; more is not kept.
constexpr size_t kMaxErrorBody = size_t(1) << 20;
}  // namespace

size_t StreamSink::Write(char* data, size_t size, size_t n, void* p) {
  auto* sink = static_cast<StreamSink*>(p);
  const size_t len = size * n;
  long status = 0;
  curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    // Exactly 1 MiB still fits; one byte more returns 0, which curl treats as a write error.
    if (sink->errorBody.size() + len > kMaxErrorBody) return 0;
    sink->errorBody.append(data, len);
    return len;
  }
  if (sink->stopped) return 0;
  if (sink->handlers->data && !sink->handlers->data(std::string_view(data, len))) {
    sink->stopped = true;
    return 0;
  }
  return len;
}

bool StreamSink::KeepGoing() {
  if (stopped) return false;
  if (!answered) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // Curl reports 0 until a response status has arrived.
    if (status != 0) {
      answered = true;
      if (handlers->answered) handlers->answered(status);
    }
  }
  if (handlers->keepGoing && !handlers->keepGoing()) stopped = true;
  return !stopped;
}

}  // namespace drel::kube
