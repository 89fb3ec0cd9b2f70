#pragma once

#include <string>
#include <string_view>

#include "api/scheme.h"
#include "kube/transport.h"
#include "util/error.h"
#include "util/json.h"

namespace drel::kube {

// The error for an HTTP response outside 2xx. A Kubernetes Status body gives
// its message, with its code and reason kept (util::IsNotFound and friends see
// them through any wrapping); any other body (an HTML page from a proxy, say)
// gives an error that names the HTTP status. `request` names the request, as
// in: Get "https://host/api/v1/...".
util::Error ErrorFromResponse(const HTTPResponse& response, std::string_view request);

// Parses the JSON body of a successful response; a body that is not JSON gives
// a clear decoding error naming the request. The text of its unusual numbers
// is left for the next record decoded on this thread (api::NumberTexts).
util::Result<util::Json> DecodeResponse(const HTTPResponse& response, std::string_view request);

// Whether waiting cannot heal the error, so a wait or retry ends at once
// with it: the server did not accept the credentials (401) or refuses the
// request (403), or a certificate failed (kCertificateFailureReason).
bool IsUnhealableByWaiting(const util::Error& e);

// The API server's not-found error for a resource of the kind:
// `addons.addons.drel.dev "name" not found` (reason NotFound, code 404).
util::Error NewNotFoundError(const api::TypeInfo& type, std::string_view name);

// The API server's error for a create whose name is taken:
// `addons.addons.drel.dev "name" already exists` (reason AlreadyExists, code 409).
util::Error NewAlreadyExistsError(const api::TypeInfo& type, std::string_view name);

// A request that got no answer at all (the connection failed or was cut, or
// no data came within the idle limit) carries this reason: a write may or
// may not have landed, and only a read can tell.
inline constexpr std::string_view kNoAnswerReason = "NoAnswer";
inline bool IsNoAnswer(const util::Error& e) { return util::HasReason(e, kNoAnswerReason); }

}  // namespace drel::kube
