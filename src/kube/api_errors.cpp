#include "kube/api_errors.h"

#include "api/raw_json.h"
#include "kube/document_errors.h"
#include "util/strings.h"

namespace drel::kube {
namespace {

std::string statusText(long code) {
  switch (code) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// The reasons a Kubernetes Status may carry. A Status with code 404 whose
// reason is not one of these (or empty) means not-found, as client libraries
// read it.
bool knownReason(std::string_view reason) {
  static constexpr std::string_view kKnown[] = {"Unauthorized",
                                                "Forbidden",
                                                "NotFound",
                                                "AlreadyExists",
                                                "Conflict",
                                                "Gone",
                                                "Invalid",
                                                "ServerTimeout",
                                                "StoreReadError",
                                                "Timeout",
                                                "TooManyRequests",
                                                "BadRequest",
                                                "MethodNotAllowed",
                                                "NotAcceptable",
                                                "RequestEntityTooLarge",
                                                "UnsupportedMediaType",
                                                "InternalError",
                                                "Expired",
                                                "ServiceUnavailable"};
  for (auto k : kKnown) {
    if (k == reason) return true;
  }
  return false;
}

// At most n bytes of a body for an error message (GoQuote shows any rune
// cut in half as \x escapes).
std::string excerpt(std::string_view body, size_t n) {
  std::string out(body.substr(0, n));
  if (body.size() > n) out += "...";
  return out;
}

}  // namespace

util::Error ErrorFromResponse(const HTTPResponse& r, std::string_view request) {
  auto j = util::ParseJSON(r.body);
  if (j && j->is_object() && util::StringMember(*j, "kind") == "Status") {
    std::string message = util::StringMember(*j, "message");
    std::string reason = util::StringMember(*j, "reason");
    long code = r.status;
    // A code that is no HTTP status (of any JSON type) is ignored, and then
    // no reason is read into the status either.
    bool codeUsable = true;
    if (auto c = j->find("code"); c != j->end()) {
      codeUsable = c->is_number_integer() &&
                   (c->is_number_unsigned() ? c->get<uint64_t>() <= 999
                                            : c->get<int64_t>() >= 0 && c->get<int64_t>() <= 999);
      if (codeUsable) code = static_cast<long>(c->get<int64_t>());
    }
    if (message.empty()) {
      message = fmt::format(
          "the server responded with the status code {} but did not return more "
          "information",
          r.status);
      if (!reason.empty()) message += " (" + reason + ")";
    }
    if (codeUsable && code == 404 && !knownReason(reason)) reason = "NotFound";
    util::Error e(message);
    e.WithAPIStatus(int(code), reason);
    return e;
  }
  std::string text = statusText(r.status);
  std::string status =
      text.empty() ? std::to_string(r.status) : std::to_string(r.status) + " " + text;
  std::string body = util::TrimSpace(r.body);
  util::Error e =
      body.empty() ? util::Errorf("{}: the server responded with HTTP status {} and an empty body",
                                  request, status)
                   : util::Errorf(
                         "{}: the server responded with HTTP status {} and a body that is not a "
                         "Kubernetes Status: {}",
                         request, status, util::GoQuote(excerpt(body, 200)));
  // The code is kept; the reason is not guessed from it, so that a proxy's
  // 404 page is never taken for a missing object.
  e.WithAPIStatus(int(r.status), "");
  return e;
}

util::Result<util::Json> DecodeResponse(const HTTPResponse& r, std::string_view request) {
  auto j = util::ParseJSON(r.body);
  if (!j) {
    // The body may be a Secret: the parser's excerpt of it stays out.
    return util::Fail(util::Wrapf(JSONErrorWithoutInput(j.error()),
                                  "{}: unable to decode the response from the server "
                                  "(HTTP status {}, content type {})",
                                  request, r.status, util::GoQuote(r.contentType)));
  }
  if (!j->is_object()) {
    return util::Failf("{}: unable to decode the response from the server: not a JSON object",
                       request);
  }
  // The record decoded from this body keeps the digits of its raw values.
  api::SetPendingNumberTexts(api::CollectNumberTexts(r.body, *j));
  return j;
}

bool IsUnhealableByWaiting(const util::Error& e) {
  for (const util::Error* c = &e; c != nullptr; c = c->Cause()) {
    if (c->Code() == 401 || c->Code() == 403) return true;
  }
  return util::HasReason(e, kCertificateFailureReason);
}

namespace {
std::string qualifiedResource(const api::TypeInfo& type) {
  std::string resource(type.resource);
  if (!type.group.empty()) resource += "." + std::string(type.group);
  return resource;
}
}  // namespace

util::Error NewNotFoundError(const api::TypeInfo& type, std::string_view name) {
  util::Error e(fmt::format("{} {} not found", qualifiedResource(type), util::GoQuote(name)));
  e.WithAPIStatus(404, "NotFound");
  return e;
}

util::Error NewAlreadyExistsError(const api::TypeInfo& type, std::string_view name) {
  util::Error e(fmt::format("{} {} already exists", qualifiedResource(type), util::GoQuote(name)));
  e.WithAPIStatus(409, "AlreadyExists");
  return e;
}

}  // namespace drel::kube
