#include "kube/api_errors.h"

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
  if (j && j->is_object() && j->value("kind", "") == "Status") {
    std::string message = j->contains("message") && (*j)["message"].is_string()
                              ? (*j)["message"].get<std::string>()
                              : std::string();
    std::string reason = j->contains("reason") && (*j)["reason"].is_string()
                             ? (*j)["reason"].get<std::string>()
                             : "";
    long code = j->contains("code") && (*j)["code"].is_number_integer() ? (*j)["code"].get<long>()
                                                                        : r.status;
    if (message.empty()) {
      message = fmt::format(
          "the server responded with the status code {} but did not return more "
          "information",
          r.status);
      if (!reason.empty()) message += " (" + reason + ")";
    }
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
  return j;
}

util::Error NewNotFoundError(const api::TypeInfo& type, std::string_view name) {
  std::string resource(type.resource);
  if (!type.group.empty()) resource += "." + std::string(type.group);
  util::Error e(fmt::format("{} {} not found", resource, util::GoQuote(name)));
  e.WithAPIStatus(404, "NotFound");
  return e;
}

}  // namespace drel::kube
