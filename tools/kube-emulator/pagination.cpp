/*
 * Turns a list position into opaque text and back, as Base64 over a small JSON object.
 * DecodeContinue undoes the two adjustments EncodeContinue makes to the version and the key, so
 * the two must change together. ExpiredContinue encodes the old key again with version 0.
 */
#include "pagination.h"

#include "util/base64.h"
#include "util/json.h"

namespace drel::emulator {

std::string EncodeContinue(const ContinueToken& token) {
  Json j = Json::object();
  j["v"] = "meta.k8s.io/v1";
  // Version 0 travels as -1, and decoding maps any negative number back to 0.
  j["rv"] = token.rv == 0 ? Json(-1) : Json(token.rv);
  // The key with a NUL appended is the smallest string after the key itself, so a list starting
  // there leaves out the object already returned.
  j["start"] = token.start + std::string(1, '\0');
  return util::Base64Encode(util::MarshalJSON(j));
}

Result<ContinueToken> DecodeContinue(const std::string& text) {
  auto invalid = [](const std::string& why) {
    return Fail(errors::BadRequest("invalid continue token: continue key is not valid: " + why));
  };
  auto raw = util::Base64Decode(text);
  if (!raw) return invalid("illegal base64 data");
  auto j = util::ParseJSON(*raw);
  // is_object has to be tested first, because value() throws on other JSON types. A missing member
  // reads as null and fails its type check.
  if (!j || !j->is_object() || j->value("v", "") != "meta.k8s.io/v1" ||
      !(*j)["start"].is_string() || !(*j)["rv"].is_number_integer()) {
    return invalid("incorrect encoded start resourceVersion (version meta.k8s.io/v1)");
  }
  ContinueToken t;
  int64_t rv = (*j)["rv"].get<int64_t>();
  t.rv = rv < 0 ? 0 : static_cast<uint64_t>(rv);
  t.start = (*j)["start"].get<std::string>();
  if (!t.start.empty() && t.start.back() == '\0') t.start.pop_back();
  if (t.start.find('/') == std::string::npos) return invalid("no start key");
  return t;
}

APIError ExpiredContinue(const ContinueToken& stale) {
  APIError e{410, "Expired",
             "The provided continue parameter is too old to display a consistent list result. You "
             "can start a new list without the continue parameter, or use the continue token in "
             "this response to retrieve the remainder of the results. Continuing with the "
             "provided token results in an inconsistent list - objects that were created, "
             "modified, or deleted between the time the first chunk was returned and now may "
             "show up in the list.",
             nullptr};
  e.listContinue = EncodeContinue({0, stale.start});
  return e;
}

}  // namespace drel::emulator
