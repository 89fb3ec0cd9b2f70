/*
 * Checks a request's JSON object against its ResourceType and rewrites it in place. Admit runs the
 * steps in a fixed order: CheckType makes sure that kind and metadata exist, HandleUnknownFields
 * relies on that, Secret data is folded, and schema defaults go in ahead of validation. The early
 * steps stop at the first error, while name, label and schema problems gather in one list of
 * causes and are returned together. NewFinalizersWhileDeleting and NamespaceRefusesContent are
 * separate checks that Admit does not call, and they refuse only when IsTerminating holds.
 */
#include "admission.h"

#include <algorithm>
#include <regex>

#include "builtin_kinds.h"
#include "schema.h"
#include "util/base64.h"
#include "util/strings.h"

namespace drel::emulator {
namespace {

// The patterns need no ^ or $ because regex_match tests the whole string. Each dot must be
// followed by a letter or digit, so "a.b-c" matches while "a..b" and "a-" do not.
const std::regex kSubdomain(R"([a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*)");
const std::regex kLabel(R"([a-z0-9]([-a-z0-9]*[a-z0-9])?)");
// The outer group is optional, so an empty label value matches. kQualifiedName lacks that and
// needs at least one character.
const std::regex kLabelValue(R"((([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?)");
const std::regex kQualifiedName(R"(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])");

// Returns the reason a name is refused, or nullopt when it is accepted. A Namespace name is a
// single label of up to 63 characters, so "my.ns" is refused there but passes for other kinds,
// which allow dots and 253 characters. An empty name fails both patterns.
std::optional<std::string> NameProblem(const ResourceType& t, const std::string& name) {
  if (t.kind == "Namespace") {
    if (name.size() > 63 || !std::regex_match(name, kLabel)) {
      return "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or "
             "'-', and must start and end with an alphanumeric character (e.g. 'my-name',  or "
             "'123-abc', regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')";
    }
    return std::nullopt;
  }
  if (name.size() > 253 || !std::regex_match(name, kSubdomain)) {
    return "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, "
           "'-' or '.', and must start and end with an alphanumeric character (e.g. "
           "'example.com', regex used for validation is "
           "'[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
  }
  return std::nullopt;
}

void CheckLabels(const Json& meta, std::vector<errors::Cause>& causes) {
  // A const Json must not be indexed with a missing key, so contains comes first. Labels that are
  // absent or not an object add no cause.
  if (!meta.contains("labels")) return;
  if (!meta["labels"].is_object()) return;
  for (const auto& [k, v] : meta["labels"].items()) {
    // Keeps what follows the first slash, or the whole key when there is none: "example.com/app"
    // gives "app". "app/" gives an empty name and "a/b/c" gives "b/c", and both are refused below.
    std::string name = k.substr(k.find('/') == std::string::npos ? 0 : k.find('/') + 1);
    if (name.empty() || name.size() > 63 || !std::regex_match(name, kQualifiedName)) {
      causes.push_back({"FieldValueInvalid", "metadata.labels",
                        "Invalid value: " + util::GoQuote(k) +
                            ": name part must consist of alphanumeric characters, '-', '_' or "
                            "'.', and must start and end with an alphanumeric character (e.g. "
                            "'MyName',  or 'my.name',  or '123-abc', regex used for validation "
                            "is '([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')"});
    }
    std::string s = v.is_string() ? v.get<std::string>() : "";
    // A non-string value was read as "", which the pattern accepts, so the type has to be tested
    // on its own.
    if (!v.is_string() || s.size() > 63 || !std::regex_match(s, kLabelValue)) {
      causes.push_back({"FieldValueInvalid", "metadata.labels",
                        "Invalid value: " + util::GoQuote(s) +
                            ": a valid label must be an empty string or consist of alphanumeric "
                            "characters, '-', '_' or '.', and must start and end with an "
                            "alphanumeric character (e.g. 'MyValue',  or 'my_value',  or '12345', "
                            "regex used for validation is "
                            "'(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?')"});
    }
  }
}

// Go's %#v of a list of strings: []string{"a", "b"}.
std::string GoStringSlice(const std::vector<std::string>& v) {
  std::vector<std::string> quoted;
  for (const auto& s : v) quoted.push_back(util::GoQuote(s));
  return "[]string{" + util::Join(quoted, ", ") + "}";
}

// Collects the string elements of a list in order. Other elements are skipped, and anything but an
// array gives an empty result.
std::vector<std::string> Strings(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

// Checks that the body names the type of the URL; a built-in kind's type is
// known from the URL and may be left out.
Result<bool> CheckType(const ResourceType& t, Json& obj) {
  if (t.builtin) {
    if (obj.value("kind", "").empty()) obj["kind"] = t.kind;
    if (obj.value("apiVersion", "").empty()) obj["apiVersion"] = t.APIVersion();
  }
  // Custom types get no defaults above, so for them an absent, non-string or empty kind ends here.
  if (!obj.contains("kind") || !obj["kind"].is_string() || obj["kind"].get<std::string>().empty()) {
    return Fail(errors::BadRequest("Object 'Kind' is missing in '" + util::MarshalJSON(obj) + "'"));
  }
  std::string apiVersion = obj.value("apiVersion", "");
  std::string kind = obj["kind"].get<std::string>();
  if (apiVersion != t.APIVersion() || kind != t.kind) {
    return Fail(errors::BadRequest("the API version in the data (" + apiVersion +
                                   ") does not match the expected API version (" + t.APIVersion() +
                                   ")"));
  }
  // Later steps iterate over metadata and index into it, so absent or null becomes an empty object
  // and any other type is refused.
  if (!obj.contains("metadata") || obj["metadata"].is_null()) obj["metadata"] = Json::object();
  if (!obj["metadata"].is_object()) {
    return Fail(errors::BadRequest(t.kind + " in version \"" + t.version +
                                   "\" cannot be handled as a " + t.kind +
                                   ": json: cannot unmarshal metadata"));
  }
  return true;
}

// Fields the type does not know: refused when strict, otherwise dropped.
Result<bool> HandleUnknownFields(const ResourceType& t, Json& obj,
                                 const std::string& fieldValidation,
                                 std::vector<std::string>* warnings) {
  std::vector<std::string> unknown;
  if (t.builtin) {
    auto known = BuiltinFields(t.kind);
    // BuiltinFields leaves out these three common keys; without them here every object would
    // report its own kind as unknown.
    known.insert(known.end(), {"apiVersion", "kind", "metadata"});
    for (const auto& [k, v] : obj.items()) {
      if (std::find(known.begin(), known.end(), k) == known.end()) unknown.push_back(k);
    }
  } else if (t.schema.is_object()) {
    PruneUnknown(t.schema, obj, "", unknown);
  }
  // Metadata keys are checked the same way for built-in and custom types, and get a "metadata."
  // prefix so that the removal below can tell them apart.
  for (const auto& [k, v] : obj["metadata"].items()) {
    if (!IsObjectMetaKey(k)) unknown.push_back("metadata." + k);
  }
  if (unknown.empty()) return true;
  if (fieldValidation == "Strict") {
    std::vector<std::string> parts;
    for (const auto& u : unknown) parts.push_back("unknown field " + util::GoQuote(u));
    return Fail(errors::BadRequest(t.kind + " in version \"" + t.version +
                                   "\" cannot be handled as a " + t.kind +
                                   ": strict decoding error: " + util::Join(parts, ", ")));
  }
  // Removal waits until the loops over obj are done, as erasing during them would invalidate their
  // iterators. The 9 is the length of "metadata.", so "metadata.foo" erases foo from the metadata.
  for (const auto& u : unknown) {
    if (t.builtin) obj.erase(u);
    if (u.starts_with("metadata.")) obj["metadata"].erase(u.substr(9));
    // With "Ignore", or when the caller passes no list, fields are still removed but nothing is
    // reported.
    if (warnings != nullptr && fieldValidation != "Ignore") {
      warnings->push_back("unknown field " + util::GoQuote(u));
    }
  }
  return true;
}

Result<bool> NormaliseSecret(Json& obj) {
  // FoldStringData expects stringData to hold key and value pairs, so any other type is dropped
  // before the call.
  if (obj.contains("stringData") && !obj["stringData"].is_object()) obj.erase("stringData");
  FoldStringData(obj);
  // Runs after the fold, so it covers the client's own data as well as the values just encoded.
  // The first value that is not a string or does not decode refuses the whole Secret.
  if (obj.contains("data") && obj["data"].is_object()) {
    for (const auto& [k, v] : obj["data"].items()) {
      if (!v.is_string() || !util::Base64Decode(v.get<std::string>())) {
        return Fail(errors::BadRequest(
            "Secret in version \"v1\" cannot be handled as a Secret: illegal base64 data at "
            "input byte 0"));
      }
    }
  }
  if (!obj.contains("type") || obj["type"] == "") obj["type"] = "Opaque";
  return true;
}

}  // namespace

// Modifies the Secret in place and does nothing without stringData. A key present in both maps
// ends up with the stringData value.
void FoldStringData(Json& secret) {
  if (!secret.contains("stringData")) return;
  if (!secret.contains("data") || !secret["data"].is_object()) secret["data"] = Json::object();
  for (const auto& [k, v] : secret["stringData"].items()) {
    // A value that is not a string is encoded as its JSON text, so the number 5 is stored as the
    // encoding of "5". The string "hi" becomes "aGk=".
    secret["data"][k] = util::Base64Encode(v.is_string() ? v.get<std::string>() : v.dump());
  }
  secret.erase("stringData");
}

Result<bool> Admit(const ResourceType& t, Json& obj, const std::string& name,
                   const std::string& fieldValidation, std::vector<std::string>* warnings) {
  if (!obj.is_object())
    return Fail(errors::BadRequest("the body of the request must be a JSON object"));
  if (auto ok = CheckType(t, obj); !ok) return ok;
  if (auto ok = HandleUnknownFields(t, obj, fieldValidation, warnings); !ok) return ok;
  if (t.kind == "Secret") {
    if (auto ok = NormaliseSecret(obj); !ok) return ok;
  }
  // Defaults go in before the validation below, so the schema check sees the completed object.
  if (!t.builtin && t.schema.is_object()) ApplyDefaults(t.schema, obj);

  // From here on problems are collected instead of returned, so one answer can name a bad name,
  // bad labels and schema violations together.
  std::vector<errors::Cause> causes;
  if (auto p = NameProblem(t, name)) {
    causes.push_back({"FieldValueInvalid", "metadata.name",
                      "Invalid value: " + util::GoQuote(name) + ": " + *p});
  }
  CheckLabels(obj["metadata"], causes);
  if (!t.builtin && t.schema.is_object()) {
    // The status is validated with the same schema on its own writes too.
    Json body = obj;
    // Metadata has its own checks above, so it is taken out of a copy before the schema check; obj
    // itself keeps it.
    body.erase("metadata");
    ValidateSchema(t.schema, body, "", causes);
  }
  if (!causes.empty()) return Fail(errors::Invalid(t, name, causes));
  return true;
}

// Compares the finalizers before and after an update. With ["a"] stored and ["a", "b"] sent, the
// error lists []string{"b"}; removing or reordering entries is accepted. An object that is not
// terminating passes without comparison. The next object must already have its metadata.
std::optional<APIError> NewFinalizersWhileDeleting(const ResourceType& t, const std::string& name,
                                                   const Json& old, const Json& next) {
  if (!IsTerminating(old)) return std::nullopt;
  auto had = Strings(old["metadata"].value("finalizers", Json::array()));
  std::vector<std::string> added;
  for (const auto& f : Strings(next["metadata"].value("finalizers", Json::array()))) {
    if (std::find(had.begin(), had.end(), f) == had.end()) added.push_back(f);
  }
  if (added.empty()) return std::nullopt;
  return errors::Invalid(t, name,
                         {{"FieldValueForbidden", "metadata.finalizers",
                           "Forbidden: no new finalizers can be added if the object is being "
                           "deleted, found new finalizers " +
                               GoStringSlice(added)}});
}

// Returns the Forbidden error for a create in a terminating namespace, or nullopt. IsTerminating
// is false for anything but an object, so a null nsObj refuses nothing.
std::optional<APIError> NamespaceRefusesContent(const ResourceType& t, const std::string& name,
                                                const std::string& ns, const Json& nsObj) {
  if (!IsTerminating(nsObj)) return std::nullopt;
  APIError e = errors::Forbidden(
      t, name,
      "unable to create new content in namespace " + ns + " because it is being terminated");
  // The machine-readable cause goes into details beside the message, so clients can recognise this
  // refusal by its reason without parsing text.
  e.details["causes"] = Json::array({Json{{"reason", "NamespaceTerminating"},
                                          {"message", "namespace " + ns + " is being terminated"},
                                          {"field", "metadata.namespace"}}});
  return e;
}

}  // namespace drel::emulator
