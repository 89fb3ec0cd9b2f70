#include "store.h"

#include <openssl/rand.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <set>

#include "pagination.h"
#include "patch.h"
#include "schema.h"
#include "selector.h"
#include "util/base64.h"
#include "util/strings.h"

namespace drel::emulator {

std::string FormatRFC3339(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string NowRFC3339() { return FormatRFC3339(std::time(nullptr)); }

std::string NewUID() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  char buf[40];
  snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
           b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
           b[14], b[15]);
  return buf;
}

namespace {

const char* kMetaOrder[] = {"name",
                            "generateName",
                            "namespace",
                            "selfLink",
                            "uid",
                            "resourceVersion",
                            "generation",
                            "creationTimestamp",
                            "deletionTimestamp",
                            "deletionGracePeriodSeconds",
                            "labels",
                            "annotations",
                            "ownerReferences",
                            "finalizers",
                            "managedFields"};

// Top-level fields of the built-in kinds, in their declared order.
std::vector<std::string> BuiltinFields(const std::string& kind) {
  if (kind == "ConfigMap") return {"immutable", "data", "binaryData"};
  if (kind == "Secret") return {"immutable", "data", "stringData", "type"};
  if (kind == "ServiceAccount")
    return {"secrets", "imagePullSecrets", "automountServiceAccountToken"};
  if (kind == "ClusterRole") return {"rules", "aggregationRule"};
  if (kind == "ClusterRoleBinding") return {"subjects", "roleRef"};
  return {"spec", "status"};
}

const std::regex kSubdomain(R"([a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*)");
const std::regex kLabel(R"([a-z0-9]([-a-z0-9]*[a-z0-9])?)");
const std::regex kLabelValue(R"((([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?)");
const std::regex kQualifiedName(R"(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])");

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
  if (!meta.contains("labels")) return;
  if (!meta["labels"].is_object()) return;
  for (const auto& [k, v] : meta["labels"].items()) {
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

std::string RandomSuffix() {
  static const char alphabet[] = "bcdfghjklmnpqrstvwxz2456789";
  unsigned char b[5];
  RAND_bytes(b, sizeof b);
  std::string s;
  for (unsigned char c : b) s += alphabet[c % 27];
  return s;
}

bool UsesGeneration(const ResourceType& t) {
  return !t.builtin || t.kind == "CustomResourceDefinition";
}

// The object without metadata (and without status when it is a subresource).
Json SpecPart(const ResourceType& t, Json obj) {
  obj.erase("metadata");
  if (t.statusSubresource) obj.erase("status");
  return obj;
}

// Fields of a built-in kind; anything else is unknown.
std::vector<std::string> KnownTopLevel(const ResourceType& t) {
  auto f = BuiltinFields(t.kind);
  f.insert(f.end(), {"apiVersion", "kind", "metadata"});
  return f;
}

// Equality as the API server judges it: the order of object keys does not count.
bool SameJSON(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.items()) {
      auto it = b.find(k);
      if (it == b.end() || !SameJSON(v, *it)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
      if (!SameJSON(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// Go's %#v of a list of strings: []string{"a", "b"}.
std::string GoStringSlice(const std::vector<std::string>& v) {
  std::vector<std::string> quoted;
  for (const auto& s : v) quoted.push_back(util::GoQuote(s));
  return "[]string{" + util::Join(quoted, ", ") + "}";
}

std::vector<std::string> Strings(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

// A CustomResourceDefinition the server has accepted and serves.
Json CRDStatus(const Json& crd) {
  Json stored = Json::array();
  for (const auto& v : crd["spec"].value("versions", Json::array())) {
    if (v.value("storage", false)) stored.push_back(v.value("name", ""));
  }
  return Json{{"acceptedNames", crd["spec"].value("names", Json::object())},
              {"conditions",
               {{{"type", "NamesAccepted"},
                 {"status", "True"},
                 {"lastTransitionTime", NowRFC3339()},
                 {"reason", "NoConflicts"},
                 {"message", "no conflicts found"}},
                {{"type", "Established"},
                 {"status", "True"},
                 {"lastTransitionTime", NowRFC3339()},
                 {"reason", "InitialNamesAccepted"},
                 {"message", "the initial names have been accepted"}}}},
              {"storedVersions", stored}};
}

bool IsObjectMetaKey(const std::string& k) {
  for (const char* m : kMetaOrder) {
    if (k == m) return true;
  }
  return false;
}

}  // namespace

Store::Store(Registry& registry) : registry_(registry) {
  for (const char* ns : {"default", "kube-system", "kube-public", "kube-node-lease"}) {
    auto t = registry_.ByKind("v1", "Namespace");
    Json obj = {{"apiVersion", "v1"},
                {"kind", "Namespace"},
                {"metadata",
                 {{"name", ns},
                  {"uid", NewUID()},
                  {"resourceVersion", NextRV()},
                  {"creationTimestamp", NowRFC3339()},
                  {"labels", {{"kubernetes.io/metadata.name", ns}}}}},
                {"spec", {{"finalizers", {"kubernetes"}}}},
                {"status", {{"phase", "Active"}}}};
    data_[t->Key()][{"", ns}] = obj;
  }
}

std::string Store::NextRV() { return std::to_string(++rv_); }

uint64_t Store::CurrentRV() {
  std::lock_guard lock(mu_);
  return rv_;
}

void Store::Emit(const std::string& type, const ResourceType& t, const Json& obj) {
  events_.push_back({type, registry_.ByResource(t.group, t.version, t.plural), obj, rv_});
  while (events_.size() > 5000) {
    compacted_ = events_.front().rv;
    events_.pop_front();
  }
  cv_.notify_all();
}

uint64_t Store::CompactedRV() {
  std::lock_guard lock(mu_);
  return compacted_;
}

void Store::Compact() {
  std::lock_guard lock(mu_);
  events_.clear();
  compacted_ = rv_;
}

std::vector<Event> Store::WaitEvents(uint64_t rv, int timeoutMs) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return closed_ || (!events_.empty() && events_.back().rv > rv); };
  cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  std::vector<Event> out;
  for (const auto& e : events_) {
    if (e.rv > rv) out.push_back(e);
  }
  return out;
}

void Store::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

Json Store::Present(const ResourceType& t, const Json& obj) {
  if (!t.builtin) return util::SortKeys(obj);
  Json out = Json::object();
  if (obj.contains("kind")) out["kind"] = obj["kind"];
  if (obj.contains("apiVersion")) out["apiVersion"] = obj["apiVersion"];
  Json meta = Json::object();
  const Json& m = obj.value("metadata", Json::object());
  for (const char* k : kMetaOrder) {
    if (!m.contains(k)) continue;
    const Json& v = m[k];
    meta[k] = (v.is_object() && std::string(k) != "managedFields") ? util::SortKeys(v) : v;
  }
  out["metadata"] = meta;
  for (const auto& f : BuiltinFields(t.kind)) {
    if (!obj.contains(f)) continue;
    const Json& v = obj[f];
    out[f] = (f == "data" || f == "binaryData" || f == "stringData") ? util::SortKeys(v) : v;
  }
  for (const auto& [k, v] : obj.items()) {
    if (!out.contains(k)) out[k] = v;
  }
  return out;
}

Result<Json> Store::GetLocked(const ResourceType& t, const std::string& ns,
                              const std::string& name) {
  auto& objs = data_[t.Key()];
  auto it = objs.find({t.namespaced ? ns : "", name});
  if (it == objs.end()) return Fail(errors::NotFound(t, name));
  return it->second;
}

Result<Json> Store::Get(const ResourceType& t, const std::string& ns, const std::string& name) {
  std::lock_guard lock(mu_);
  return GetLocked(t, ns, name);
}

Result<Json> Store::List(const ResourceType& t, const std::string& ns,
                         const std::string& labelSelector, const std::string& fieldSelector) {
  ListOptions o;
  o.labelSelector = labelSelector;
  o.fieldSelector = fieldSelector;
  return List(t, ns, o);
}

Result<Json> Store::List(const ResourceType& t, const std::string& ns, const ListOptions& o) {
  auto ls = LabelSelector::Parse(o.labelSelector);
  if (!ls) return Fail(ls.error());
  auto fs = FieldSelector::Parse(o.fieldSelector);
  if (!fs) return Fail(fs.error());
  std::optional<ContinueToken> from;
  if (!o.continueToken.empty()) {
    auto c = DecodeContinue(o.continueToken);
    if (!c) return Fail(c.error());
    from = *c;
  }
  std::lock_guard lock(mu_);
  if (from && from->rv != 0 && from->rv < compacted_) return Fail(ExpiredContinue(*from));
  const Objects& objs = data_[t.Key()];
  auto it = objs.begin();
  if (from) {
    size_t slash = from->start.find('/');
    it = objs.upper_bound({from->start.substr(0, slash), from->start.substr(slash + 1)});
  }
  auto selected = [&](const Objects::value_type& e) {
    if (t.namespaced && !ns.empty() && e.first.first != ns) return false;
    return ls->Matches(e.second["metadata"].value("labels", Json::object())) &&
           fs->Matches(e.second);
  };
  Json items = Json::array();
  std::optional<std::pair<std::string, std::string>> last;
  for (; it != objs.end(); ++it) {
    if (!selected(*it)) continue;
    if (o.limit > 0 && static_cast<int64_t>(items.size()) == o.limit) break;
    items.push_back(it->second);
    last = it->first;
  }
  uint64_t listRV = from && from->rv != 0 ? from->rv : rv_;
  Json meta = Json{{"resourceVersion", std::to_string(listRV)}};
  if (it != objs.end() && last) {
    // More objects follow: a token for the next page, and how many remain
    // when no selector makes that count expensive to know.
    int64_t remaining = 0;
    for (auto rest = it; rest != objs.end(); ++rest) remaining += selected(*rest) ? 1 : 0;
    if (remaining > 0) {
      meta["continue"] = EncodeContinue({listRV, last->first + "/" + last->second});
      if (o.labelSelector.empty() && o.fieldSelector.empty()) {
        meta["remainingItemCount"] = remaining;
      }
    }
  }
  // Typed lists of the built-in kinds put kind first; custom resource lists sort their keys.
  Json list = Json::object();
  if (t.builtin) list["kind"] = t.listKind;
  list["apiVersion"] = t.APIVersion();
  list["kind"] = t.listKind;
  list["metadata"] = std::move(meta);
  list["items"] = std::move(items);
  return list;
}

// Normalises and validates the object body of a create or an update; the
// metadata fields the server owns are set by the caller.
Result<bool> Store::Prepare(const ResourceType& t, Json& obj, const std::string& name,
                            const WriteOptions& opts) {
  if (!obj.is_object())
    return Fail(errors::BadRequest("the body of the request must be a JSON object"));
  if (t.builtin) {
    // A built-in kind's type is known from the URL.
    if (obj.value("kind", "").empty()) obj["kind"] = t.kind;
    if (obj.value("apiVersion", "").empty()) obj["apiVersion"] = t.APIVersion();
  }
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
  if (!obj.contains("metadata") || obj["metadata"].is_null()) obj["metadata"] = Json::object();
  if (!obj["metadata"].is_object()) {
    return Fail(errors::BadRequest(t.kind + " in version \"" + t.version +
                                   "\" cannot be handled as a " + t.kind +
                                   ": json: cannot unmarshal metadata"));
  }
  std::vector<std::string> unknown;
  if (t.builtin) {
    auto known = KnownTopLevel(t);
    for (const auto& [k, v] : obj.items()) {
      if (std::find(known.begin(), known.end(), k) == known.end()) unknown.push_back(k);
    }
  } else if (t.schema.is_object()) {
    PruneUnknown(t.schema, obj, "", unknown);
  }
  for (const auto& [k, v] : obj["metadata"].items()) {
    if (!IsObjectMetaKey(k)) unknown.push_back("metadata." + k);
  }
  if (!unknown.empty()) {
    if (opts.fieldValidation == "Strict") {
      std::vector<std::string> parts;
      for (const auto& u : unknown) parts.push_back("unknown field " + util::GoQuote(u));
      return Fail(errors::BadRequest(t.kind + " in version \"" + t.version +
                                     "\" cannot be handled as a " + t.kind +
                                     ": strict decoding error: " + util::Join(parts, ", ")));
    }
    for (const auto& u : unknown) {
      if (t.builtin) obj.erase(u);
      if (u.starts_with("metadata.")) obj["metadata"].erase(u.substr(9));
      if (opts.warnings != nullptr && opts.fieldValidation != "Ignore") {
        opts.warnings->push_back("unknown field " + util::GoQuote(u));
      }
    }
  }
  if (t.kind == "Secret") {
    if (obj.contains("stringData") && obj["stringData"].is_object()) {
      if (!obj.contains("data") || !obj["data"].is_object()) obj["data"] = Json::object();
      for (const auto& [k, v] : obj["stringData"].items()) {
        obj["data"][k] = util::Base64Encode(v.is_string() ? v.get<std::string>() : v.dump());
      }
    }
    obj.erase("stringData");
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
  }
  if (!t.builtin && t.schema.is_object()) ApplyDefaults(t.schema, obj);

  std::vector<errors::Cause> causes;
  if (auto p = NameProblem(t, name)) {
    causes.push_back({"FieldValueInvalid", "metadata.name",
                      "Invalid value: " + util::GoQuote(name) + ": " + *p});
  }
  CheckLabels(obj["metadata"], causes);
  if (!t.builtin && t.schema.is_object()) {
    Json body = obj;
    body.erase("metadata");
    if (t.statusSubresource && body.contains("status")) {
      // Status is validated on its own writes too; same schema.
    }
    ValidateSchema(t.schema, body, "", causes);
  }
  if (!causes.empty()) return Fail(errors::Invalid(t, name, causes));
  return true;
}

Result<Json> Store::Create(const ResourceType& t, const std::string& ns, Json obj,
                           const WriteOptions& opts) {
  std::lock_guard lock(mu_);
  if (!obj.is_object())
    return Fail(errors::BadRequest("the body of the request must be a JSON object"));
  if (!obj.contains("metadata") || !obj["metadata"].is_object()) obj["metadata"] = Json::object();
  std::string name = obj["metadata"].value("name", "");
  if (name.empty() && !obj["metadata"].value("generateName", "").empty()) {
    name = obj["metadata"]["generateName"].get<std::string>() + RandomSuffix();
  }
  if (name.empty()) {
    return Fail(errors::Invalid(t, "",
                                {{"FieldValueRequired", "metadata.name",
                                  "Required value: name or generateName is required"}}));
  }
  if (t.namespaced) {
    std::string bodyNs = obj["metadata"].value("namespace", "");
    if (!bodyNs.empty() && bodyNs != ns) {
      return Fail(errors::BadRequest(
          "the namespace of the provided object does not match the namespace sent on the request"));
    }
  }
  auto ok = Prepare(t, obj, name, opts);
  if (!ok) return Fail(ok.error());
  // Adding keys to obj moves its members, so metadata is looked up afresh each time.
  auto meta = [&]() -> Json& { return obj["metadata"]; };
  if (!meta().value("resourceVersion", "").empty()) {
    return Fail(errors::Internal("resourceVersion should not be set on objects to be created"));
  }
  if (t.namespaced) {
    auto nsType = registry_.ByKind("v1", "Namespace");
    auto nsObj = GetLocked(*nsType, "", ns);
    if (!nsObj) return Fail(errors::NotFound(*nsType, ns));
    if (nsObj->contains("metadata") && (*nsObj)["metadata"].contains("deletionTimestamp")) {
      return Fail(errors::Forbidden(
          t, name,
          "unable to create new content in namespace " + ns + " because it is being terminated"));
    }
  }
  auto& objs = data_[t.Key()];
  std::pair<std::string, std::string> key{t.namespaced ? ns : "", name};
  if (objs.contains(key)) return Fail(errors::AlreadyExists(t, name));
  meta()["name"] = name;
  if (t.namespaced) {
    meta()["namespace"] = ns;
  } else {
    meta().erase("namespace");
  }
  for (const char* k :
       {"deletionTimestamp", "deletionGracePeriodSeconds", "selfLink", "managedFields"}) {
    meta().erase(k);
  }
  meta()["uid"] = NewUID();
  meta()["creationTimestamp"] = NowRFC3339();
  if (UsesGeneration(t)) {
    meta()["generation"] = 1;
  } else {
    meta().erase("generation");
  }
  if (t.statusSubresource && t.kind != "Namespace") obj.erase("status");
  if (t.kind == "Namespace") {
    if (!meta().contains("labels") || !meta()["labels"].is_object())
      meta()["labels"] = Json::object();
    meta()["labels"]["kubernetes.io/metadata.name"] = name;
    obj["spec"] = Json{{"finalizers", {"kubernetes"}}};
    obj["status"] = Json{{"phase", "Active"}};
  }
  if (t.kind == "CustomResourceDefinition") {
    // (A dry run must not start serving the new kind.)
    if (!opts.dryRun) {
      auto s = registry_.AddCRD(obj);
      if (!s) return Fail(errors::BadRequest(s.error().Text()));
    }
    obj["status"] = CRDStatus(obj);
  }
  if (opts.dryRun) return obj;
  meta()["resourceVersion"] = NextRV();
  objs[key] = obj;
  Emit("ADDED", t, obj);
  return obj;
}

Result<Json> Store::Update(const ResourceType& t, const std::string& ns, const std::string& name,
                           Json obj, bool statusOnly, const WriteOptions& opts) {
  std::lock_guard lock(mu_);
  return UpdateLocked(t, ns, name, std::move(obj), statusOnly, opts);
}

Result<Json> Store::UpdateLocked(const ResourceType& t, const std::string& ns,
                                 const std::string& name, Json obj, bool statusOnly,
                                 const WriteOptions& opts) {
  if (!obj.is_object())
    return Fail(errors::BadRequest("the body of the request must be a JSON object"));
  if (!obj.contains("metadata") || !obj["metadata"].is_object()) obj["metadata"] = Json::object();
  std::string bodyName = obj["metadata"].value("name", "");
  if (bodyName != name) {
    return Fail(errors::BadRequest("the name of the object (" + bodyName +
                                   ") does not match the name on the URL (" + name + ")"));
  }
  if (t.namespaced) {
    std::string bodyNs = obj["metadata"].value("namespace", "");
    if (!bodyNs.empty() && bodyNs != ns) {
      return Fail(errors::BadRequest(
          "the namespace of the provided object does not match the namespace sent on the request"));
    }
  }
  auto cur = GetLocked(t, ns, name);
  if (!cur) return Fail(cur.error());
  const Json& old = *cur;
  std::string rv = obj["metadata"].value("resourceVersion", "");
  std::string oldRV = old["metadata"].value("resourceVersion", "");
  if (rv.empty() && !t.builtin) {
    return Fail(errors::Invalid(t, name,
                                {{"FieldValueInvalid", "metadata.resourceVersion",
                                  "Invalid value: 0x0: must be specified for an update"}}));
  }
  if (!rv.empty() && rv != oldRV) return Fail(errors::StaleConflict(t, name));
  std::string uid = obj["metadata"].value("uid", "");
  std::string oldUID = old["metadata"].value("uid", "");
  if (!uid.empty() && uid != oldUID) {
    return Fail(errors::Conflict(
        t, name,
        "Precondition failed: UID in precondition: " + uid + ", UID in object meta: " + oldUID));
  }
  if (!statusOnly && old["metadata"].contains("deletionTimestamp")) {
    auto had = Strings(old["metadata"].value("finalizers", Json::array()));
    std::vector<std::string> added;
    for (const auto& f : Strings(obj["metadata"].value("finalizers", Json::array()))) {
      if (std::find(had.begin(), had.end(), f) == had.end()) added.push_back(f);
    }
    if (!added.empty()) {
      return Fail(errors::Invalid(
          t, name,
          {{"FieldValueForbidden", "metadata.finalizers",
            "Forbidden: no new finalizers can be added if the object is being deleted, found "
            "new finalizers " +
                GoStringSlice(added)}}));
    }
  }

  Json next;
  if (statusOnly) {
    next = old;
    if (obj.contains("status")) {
      next["status"] = obj["status"];
    } else {
      next.erase("status");
    }
  } else {
    next = std::move(obj);
    if (t.statusSubresource && t.kind != "Namespace") {
      if (old.contains("status")) {
        next["status"] = old["status"];
      } else {
        next.erase("status");
      }
    }
  }
  auto ok = Prepare(t, next, name, opts);
  if (!ok) return Fail(ok.error());
  auto meta = [&]() -> Json& { return next["metadata"]; };
  const Json& om = old["metadata"];
  for (const char* k : {"uid", "creationTimestamp", "deletionTimestamp",
                        "deletionGracePeriodSeconds", "namespace", "generation"}) {
    if (om.contains(k)) {
      meta()[k] = om[k];
    } else {
      meta().erase(k);
    }
  }
  meta().erase("selfLink");
  meta().erase("managedFields");
  if (t.kind == "Namespace") {
    next["status"] = old.value("status", Json::object());
    if (!meta().contains("labels") || !meta()["labels"].is_object())
      meta()["labels"] = Json::object();
    meta()["labels"]["kubernetes.io/metadata.name"] = name;
  }
  meta()["resourceVersion"] = oldRV;
  if (SameJSON(next, old)) return old;  // a no-op write changes nothing, not even the version
  if (UsesGeneration(t) && !SameJSON(SpecPart(t, next), SpecPart(t, old))) {
    meta()["generation"] = om.value("generation", 0) + 1;
  }
  if (t.kind == "CustomResourceDefinition" && !opts.dryRun) {
    auto s = registry_.AddCRD(next);
    if (!s) return Fail(errors::BadRequest(s.error().Text()));
  }
  if (opts.dryRun) return next;
  meta()["resourceVersion"] = NextRV();
  bool finalize = meta().contains("deletionTimestamp") &&
                  (!meta().contains("finalizers") || meta()["finalizers"].empty());
  data_[t.Key()][{t.namespaced ? ns : "", name}] = next;
  if (finalize) {
    RemoveLocked(t, ns, name);
  } else {
    Emit("MODIFIED", t, next);
  }
  return next;
}

Result<Json> Store::Patch(const ResourceType& t, const std::string& ns, const std::string& name,
                          const std::string& contentType, const std::string& body, bool statusOnly,
                          const WriteOptions& opts) {
  std::string type = contentType.substr(0, contentType.find(';'));
  if (type == "application/strategic-merge-patch+json" && !t.builtin) {
    return Fail(errors::UnsupportedPatchType(false));
  }
  if (type != "application/merge-patch+json" && type != "application/json-patch+json" &&
      type != "application/strategic-merge-patch+json") {
    return Fail(errors::UnsupportedPatchType(t.builtin));
  }
  auto patch = util::ParseJSON(body);
  if (!patch) return Fail(errors::BadRequest(patch.error().Text()));
  std::lock_guard lock(mu_);
  auto cur = GetLocked(t, ns, name);
  if (!cur) return Fail(cur.error());
  Result<Json> next = *cur;
  if (type == "application/merge-patch+json") {
    if (!patch->is_object()) return Fail(errors::BadRequest("the patch must be a JSON object"));
    next = MergePatch(*cur, *patch);
  } else if (type == "application/json-patch+json") {
    next = JSONPatch(*cur, *patch);
  } else {
    std::string kind = t.kind;
    next = StrategicMergePatch(*cur, *patch,
                               [kind](const std::string& p) { return BuiltinMergeKey(kind, p); });
  }
  if (!next) return Fail(next.error());
  if (next->is_object() && next->contains("metadata") && (*next)["metadata"].is_object()) {
    Json& m = (*next)["metadata"];
    if (!m.contains("resourceVersion"))
      m["resourceVersion"] = (*cur)["metadata"]["resourceVersion"];
    // A patch may not change who the object is; its creation time is the server's.
    std::string uid = m.value("uid", "");
    std::string oldUID = (*cur)["metadata"].value("uid", "");
    if (uid != oldUID) {
      if (uid.empty()) {
        m["uid"] = oldUID;
      } else {
        return Fail(
            errors::Invalid(t, name,
                            {{"FieldValueInvalid", "metadata.uid",
                              "Invalid value: " + util::GoQuote(uid) + ": field is immutable"}}));
      }
    }
  }
  return UpdateLocked(t, ns, name, std::move(*next), statusOnly, opts);
}

void Store::RemoveLocked(const ResourceType& t, const std::string& ns, const std::string& name) {
  auto& objs = data_[t.Key()];
  auto it = objs.find({t.namespaced ? ns : "", name});
  if (it == objs.end()) return;
  Json obj = it->second;
  objs.erase(it);
  obj["metadata"]["resourceVersion"] = NextRV();
  Emit("DELETED", t, obj);
  if (t.kind == "Namespace") return;
  if (t.namespaced) MaybeFinishNamespace(ns);
}

// A terminating namespace goes once it holds nothing.
void Store::MaybeFinishNamespace(const std::string& ns) {
  auto nsType = registry_.ByKind("v1", "Namespace");
  auto nsObj = GetLocked(*nsType, "", ns);
  if (!nsObj || !(*nsObj)["metadata"].contains("deletionTimestamp")) return;
  for (const auto& [key, objs] : data_) {
    for (const auto& [k, o] : objs) {
      if (k.first == ns) return;
    }
  }
  RemoveLocked(*nsType, "", ns);
}

Result<Json> Store::Delete(const ResourceType& t, const std::string& ns, const std::string& name,
                           const Json& options) {
  std::lock_guard lock(mu_);
  return DeleteLocked(t, ns, name, options);
}

Result<Json> Store::DeleteLocked(const ResourceType& t, const std::string& ns,
                                 const std::string& name, const Json& options) {
  auto cur = GetLocked(t, ns, name);
  if (!cur) return Fail(cur.error());
  Json obj = *cur;
  auto meta = [&]() -> Json& { return obj["metadata"]; };
  if (options.is_object() && options.contains("preconditions") &&
      options["preconditions"].is_object()) {
    const Json& pre = options["preconditions"];
    std::string uid = pre.value("uid", "");
    if (!uid.empty() && uid != meta().value("uid", "")) {
      return Fail(errors::Conflict(t, name,
                                   "Precondition failed: UID in precondition: " + uid +
                                       ", UID in object meta: " + meta().value("uid", "")));
    }
    std::string rv = pre.value("resourceVersion", "");
    if (!rv.empty() && rv != meta().value("resourceVersion", "")) {
      return Fail(errors::Conflict(
          t, name,
          "Precondition failed: ResourceVersion in precondition: " + rv +
              ", ResourceVersion in object meta: " + meta().value("resourceVersion", "")));
    }
  }
  bool dryRun = options.is_object() && options.contains("dryRun") && !options["dryRun"].empty();
  if (t.kind == "Namespace") {
    if (dryRun) {
      if (!meta().contains("deletionTimestamp")) {
        meta()["deletionTimestamp"] = NowRFC3339();
        meta()["deletionGracePeriodSeconds"] = 0;
        obj["status"] = Json{{"phase", "Terminating"}};
      }
      return obj;
    }
    if (!meta().contains("deletionTimestamp")) {
      meta()["deletionTimestamp"] = NowRFC3339();
      meta()["deletionGracePeriodSeconds"] = 0;
      obj["status"] = Json{{"phase", "Terminating"}};
      meta()["resourceVersion"] = NextRV();
      data_[t.Key()][{"", name}] = obj;
      Emit("MODIFIED", t, obj);
    }
    std::vector<std::pair<TypePtr, std::string>> contents;
    for (const auto& rt : registry_.All()) {
      if (!rt->namespaced) continue;
      for (const auto& [k, o] : data_[rt->Key()]) {
        if (k.first == name) contents.push_back({rt, k.second});
      }
    }
    for (const auto& [rt, n] : contents) {
      auto r = DeleteLocked(*rt, name, n, Json());
      (void)r;
    }
    MaybeFinishNamespace(name);
    auto still = GetLocked(t, "", name);
    return still ? *still : obj;
  }
  bool hasFinalizers = meta().contains("finalizers") && meta()["finalizers"].is_array() &&
                       !meta()["finalizers"].empty();
  if (hasFinalizers) {
    if (!meta().contains("deletionTimestamp")) {
      meta()["deletionTimestamp"] = NowRFC3339();
      meta()["deletionGracePeriodSeconds"] = 0;
      // Marking an object for deletion is a change of its desired state.
      if (UsesGeneration(t)) meta()["generation"] = meta().value("generation", 0) + 1;
      if (dryRun) return obj;
      meta()["resourceVersion"] = NextRV();
      data_[t.Key()][{t.namespaced ? ns : "", name}] = obj;
      Emit("MODIFIED", t, obj);
    }
    return obj;
  }
  if (!dryRun) RemoveLocked(t, ns, name);
  Json details = errors::Details(t, name);
  details["uid"] = meta().value("uid", "");
  return Json{{"kind", "Status"},
              {"apiVersion", "v1"},
              {"metadata", Json::object()},
              {"status", "Success"},
              {"details", details}};
}

Result<Json> Store::DeleteCollection(const ResourceType& t, const std::string& ns,
                                     const std::string& labelSelector,
                                     const std::string& fieldSelector, const Json& options) {
  auto list = List(t, ns, labelSelector, fieldSelector);
  if (!list) return list;
  std::lock_guard lock(mu_);
  Json deleted = Json::array();
  for (const auto& o : (*list)["items"]) {
    std::string ons = o["metadata"].value("namespace", "");
    std::string oname = o["metadata"].value("name", "");
    auto r = DeleteLocked(t, ons, oname, options);
    if (!r) {
      if (r.error().code == 404) continue;  // gone in between
      return r;
    }
    deleted.push_back(o);
  }
  (*list)["items"] = std::move(deleted);
  return list;
}

util::Status Store::Seed(Json obj) {
  if (!obj.is_object()) return util::Failf("a seed object must be a mapping");
  std::string apiVersion = obj.value("apiVersion", "");
  std::string kind = obj.value("kind", "");
  auto t = registry_.ByKind(apiVersion, kind);
  if (!t) return util::Failf("no kind {} in {} is served", kind, apiVersion);
  if (!obj.contains("metadata") || !obj["metadata"].is_object()) {
    return util::Failf("{} without metadata", kind);
  }
  auto meta = [&]() -> Json& { return obj["metadata"]; };
  std::string name = meta().value("name", "");
  if (name.empty()) return util::Failf("{} without a name", kind);
  std::string ns = t->namespaced ? meta().value("namespace", "default") : "";
  std::lock_guard lock(mu_);
  if (t->namespaced) meta()["namespace"] = ns;
  if (!meta().contains("uid")) meta()["uid"] = NewUID();
  if (!meta().contains("creationTimestamp")) meta()["creationTimestamp"] = NowRFC3339();
  if (!meta().contains("generation") && UsesGeneration(*t)) meta()["generation"] = 1;
  if (t->kind == "Secret" && obj.contains("stringData")) {
    if (!obj.contains("data")) obj["data"] = Json::object();
    for (const auto& [k, v] : obj["stringData"].items()) {
      obj["data"][k] = util::Base64Encode(v.is_string() ? v.get<std::string>() : v.dump());
    }
    obj.erase("stringData");
  }
  if (t->kind == "CustomResourceDefinition") {
    if (auto s = registry_.AddCRD(obj); !s) return s;
    if (!obj.contains("status")) obj["status"] = CRDStatus(obj);
  }
  meta()["resourceVersion"] = NextRV();
  data_[t->Key()][{ns, name}] = obj;
  if (t->namespaced) {
    auto nsType = registry_.ByKind("v1", "Namespace");
    auto& nss = data_[nsType->Key()];
    if (!nss.contains({"", ns})) {
      nss[{"", ns}] = Json{{"apiVersion", "v1"},
                           {"kind", "Namespace"},
                           {"metadata",
                            {{"name", ns},
                             {"uid", NewUID()},
                             {"resourceVersion", NextRV()},
                             {"creationTimestamp", NowRFC3339()},
                             {"labels", {{"kubernetes.io/metadata.name", ns}}}}},
                           {"spec", {{"finalizers", {"kubernetes"}}}},
                           {"status", {{"phase", "Active"}}}};
    }
  }
  return {};
}

void Store::Snapshot() {
  std::lock_guard lock(mu_);
  snapshot_ = data_;
}

void Store::Reset() {
  std::lock_guard lock(mu_);
  data_ = snapshot_;
  ++rv_;
}

}  // namespace drel::emulator
