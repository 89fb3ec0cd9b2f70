#pragma once

#include <chrono>
#include <functional>

#include "kube/clock.h"
#include "kube/transport.h"
#include "util/error.h"

namespace drel::kube {

// How often and how long the client follows a server's Retry-After.
inline constexpr int kMaxRetryAfterRetries = 10;
inline constexpr std::chrono::seconds kMaxRetryAfterWait{60};

// Sends the request, and sends it again (body and all) while the server
// answers 429 or a 5xx status with a Retry-After of whole seconds: after that
// many seconds (at most kMaxRetryAfterWait), up to kMaxRetryAfterRetries
// times; then the last response is returned. Responses without the header,
// and failures to get any response, are returned at once. beforeAttempt runs
// before every attempt (the client's rate limit).
util::Result<HTTPResponse> DoWithRetryAfter(Transport& transport, const HTTPRequest& request,
                                            Clock& clock,
                                            const std::function<void()>& beforeAttempt = {});

}  // namespace drel::kube
