/*
 * Turns the query string and the delete body of a request into typed options, and refuses
 * malformed ones with the matching API error. The functions keep no state, but their order
 * matters: BadParams has to pass before ParseListOptions, which converts the limit without
 * checking it. For deletes, ParseDeleteBody comes first, its result feeds ParseDryRun, and both
 * results then go into ToDeleteOptions.
 */
#include "request_options.h"

#include <httplib.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>

#include "util/strings.h"

namespace drel::emulator {
namespace {

// Every value of a repeated query parameter.
std::vector<std::string> Params(const httplib::Request& req, const char* key) {
  std::vector<std::string> out;
  for (size_t i = 0; i < req.get_param_value_count(key); i++) {
    out.push_back(req.get_param_value(key, i));
  }
  return out;
}

// A boolean as Go's strconv.ParseBool reads it.
std::optional<bool> ParseBool(const std::string& s) {
  // A malformed value comes back as nullopt rather than false, so that BadParams can refuse what
  // BoolParam takes as false.
  static const std::set<std::string> yes{"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string> no{"0", "f", "F", "FALSE", "false", "False"};
  if (yes.contains(s)) return true;
  if (no.contains(s)) return false;
  return std::nullopt;
}

// One unsupported value refuses the whole list, and the message quotes the full list, good values
// included: All and x are shown as []string{"All", "x"}. An empty list passes.
std::optional<APIError> BadDryRun(const std::vector<std::string>& values,
                                  const std::string& optionsKind) {
  for (const auto& v : values) {
    if (v == "All") continue;
    std::vector<std::string> quoted;
    for (const auto& x : values) quoted.push_back(util::GoQuote(x));
    // The error names the options kind, such as CreateOptions, and not the kind of the object
    // being written.
    ResourceType meta;
    meta.group = "meta.k8s.io";
    meta.kind = optionsKind;
    return errors::Invalid(meta, "",
                           {{"FieldValueNotSupported", "dryRun",
                             "Unsupported value: []string{" + util::Join(quoted, ", ") +
                                 "}: supported values: \"All\""}});
  }
  return std::nullopt;
}

}  // namespace

// A repeated parameter yields its first value. Callers that must tell an absent parameter from a
// given one ask has_param themselves.
std::string Param(const httplib::Request& req, const char* key) {
  return req.has_param(key) ? req.get_param_value(key) : "";
}

bool BoolParam(const httplib::Request& req, const char* key) {
  return ParseBool(Param(req, key)).value_or(false);
}

// Checks the parameters whatever the verb is, and reports the first bad one. An absent parameter
// passes.
std::optional<APIError> BadParams(const httplib::Request& req) {
  for (const char* key : {"watch", "allowWatchBookmarks", "force", "orphanDependents",
                          "sendInitialEvents", "pretty"}) {
    if (req.has_param(key) && !ParseBool(Param(req, key))) {
      return errors::BadRequest("strconv.ParseBool: parsing " + util::GoQuote(Param(req, key)) +
                                ": invalid syntax");
    }
  }
  for (const char* key : {"limit", "timeoutSeconds", "gracePeriodSeconds"}) {
    if (!req.has_param(key)) continue;
    std::string v = Param(req, key);
    char* end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so an old value
    // would refuse a good number.
    errno = 0;
    (void)std::strtoll(v.c_str(), &end, 10);
    // Each test catches a different input: 12x leaves end at the x, 9223372036854775808 sets
    // errno, and an empty value would otherwise pass as 0.
    if (v.empty() || *end != '\0' || errno != 0) {
      return errors::BadRequest("strconv.ParseInt: parsing " + util::GoQuote(v) +
                                ": invalid syntax");
    }
  }
  return std::nullopt;
}

Result<bool> ParseDryRun(const httplib::Request& req, const std::string& verb,
                         const Json& deleteBody) {
  static const std::map<std::string, std::string> kOptionsKind{
      {"create", "CreateOptions"},
      {"update", "UpdateOptions"},
      {"patch", "PatchOptions"},
      {"delete", "DeleteOptions"},
      {"deletecollection", "DeleteOptions"}};
  auto kind = kOptionsKind.find(verb);
  // Verbs that do not write have no entry, so a dryRun parameter on them is ignored and not
  // checked.
  if (kind == kOptionsKind.end()) return false;
  auto values = Params(req, "dryRun");
  if (auto bad = BadDryRun(values, kind->second)) return Fail(*bad);
  if (deleteBody.is_object() && deleteBody.contains("dryRun")) {
    std::vector<std::string> fromBody;
    for (const auto& v : deleteBody["dryRun"]) {
      fromBody.push_back(v.is_string() ? v.get<std::string>() : "");
    }
    // The body's values are checked apart from the query's, so the error quotes only the list that
    // holds the bad value.
    if (auto bad = BadDryRun(fromBody, kind->second)) return Fail(*bad);
    values.insert(values.end(), fromBody.begin(), fromBody.end());
  }
  // Both lists have passed by now, so whatever is in values is "All" and one entry is enough for a
  // dry run.
  return !values.empty();
}

// The presence of force is what counts: force=false on a merge patch is refused too.
std::optional<APIError> BadPatchOptions(const httplib::Request& req, const std::string& mediaType) {
  if (!req.has_param("force") || mediaType.starts_with("application/apply-patch")) {
    return std::nullopt;
  }
  ResourceType meta;
  meta.group = "meta.k8s.io";
  meta.kind = "PatchOptions";
  return errors::Invalid(
      meta, "",
      {{"FieldValueForbidden", "force", "Forbidden: may not be specified for non-apply patch"}});
}

ListOptions ParseListOptions(const httplib::Request& req) {
  ListOptions lo;
  lo.labelSelector = Param(req, "labelSelector");
  lo.fieldSelector = Param(req, "fieldSelector");
  // std::stoll throws on text that is not a number or is out of range; BadParams must have
  // accepted the limit before this runs. A limit of 0 stands for none given.
  lo.limit = req.has_param("limit") ? std::stoll(Param(req, "limit")) : 0;
  lo.continueToken = Param(req, "continue");
  return lo;
}

// Valid JSON that is not an object, such as null or a list, counts as no options, so callers can
// look up keys without checking the type. Only unparsable text fails.
Result<Json> ParseDeleteBody(const httplib::Request& req) {
  if (req.body.empty()) return Json::object();
  auto o = util::ParseJSON(req.body);
  if (!o) return Fail(errors::BadRequest(o.error().Text()));
  return o->is_object() ? *o : Json::object();
}

// The dryRun flag is the one ParseDryRun worked out from query and body together; it is not read
// from the body again here. Preconditions of the wrong type are left unset instead of being
// refused.
DeleteOptions ToDeleteOptions(const Json& body, bool dryRun) {
  DeleteOptions o;
  o.dryRun = dryRun;
  if (body.contains("preconditions") && body["preconditions"].is_object()) {
    const Json& pre = body["preconditions"];
    if (pre.contains("uid") && pre["uid"].is_string()) o.uid = pre["uid"];
    if (pre.contains("resourceVersion") && pre["resourceVersion"].is_string()) {
      o.resourceVersion = pre["resourceVersion"];
    }
  }
  return o;
}

}  // namespace drel::emulator
