/*
 * Repeats a request for as long as the server asks to be tried again later and the retry limit
 * allows. Waiting goes through the given clock, and beforeAttempt runs ahead of each send, so
 * retries are held to the caller's rate limit as well.
 */
#include "kube/retry_after.h"

#include <charconv>

#include "kube/log.h"
#include "util/strings.h"

namespace drel::kube {
namespace {

// Retry-After as whole seconds; the date form is not followed.
std::optional<long> retryAfterSeconds(const HTTPResponse& r) {
  if (r.status != 429 && r.status < 500) return std::nullopt;
  const std::string& h = r.retryAfter;
  if (h.empty()) return std::nullopt;
  long v = 0;
  auto [end, ec] = std::from_chars(h.data(), h.data() + h.size(), v);
  // The whole text must be a number that fits: "120" gives 120, while "12s" or an overflow counts
  // as no header.
  if (ec != std::errc() || end != h.data() + h.size()) return std::nullopt;
  return v < 0 ? 0 : v;
}

}  // namespace

util::Result<HTTPResponse> DoWithRetryAfter(Transport& transport, const HTTPRequest& request,
                                            Clock& clock,
                                            const std::function<void()>& beforeAttempt) {
  for (int attempt = 0;; ++attempt) {
    if (beforeAttempt) beforeAttempt();
    auto r = transport.Do(request);
    if (!r) return r;
    auto wait = retryAfterSeconds(*r);
    // attempt starts at 0, so at most 11 requests are sent.
    if (!wait || attempt >= kMaxRetryAfterRetries) return r;
    Duration d = std::min<Duration>(std::chrono::seconds(*wait), kMaxRetryAfterWait);
    LogV(6, fmt::format("the server answered {} {} with status {} and asked to retry after {}s "
                        "(retry {} of {})",
                        request.method, request.path, r->status,
                        std::chrono::duration_cast<std::chrono::seconds>(d).count(), attempt + 1,
                        kMaxRetryAfterRetries));
    clock.Sleep(d);
  }
}

}  // namespace drel::kube
