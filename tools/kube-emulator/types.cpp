/*
 * Builds the API's error answers and keeps the registry of the resource types it serves. The
 * functions in errors fill an APIError, and ToStatus turns one into the Status object a client
 * receives. The registry starts with a fixed set of built-in types; AddCRD adds a type for each
 * served version of a CustomResourceDefinition, and RemoveCRD takes them out again. Entries are
 * shared and immutable, so a pointer from a lookup stays usable after the lock is released, even
 * if the entry is replaced or removed. ReadCRDs loads definitions from disk but registers nothing.
 */
#include "types.h"

#include <algorithm>
#include <filesystem>

#include "util/file.h"
#include "util/strings.h"
#include "util/yaml.h"

namespace drel::emulator {

// Continue token, reason and details appear only when set. Null details are left out, as for
// BadRequest, while an empty object is written, as for MethodNotAllowed.
Json APIError::ToStatus() const {
  Json s = Json::object();
  s["kind"] = "Status";
  s["apiVersion"] = "v1";
  s["metadata"] = Json::object();
  if (!listContinue.empty()) s["metadata"]["continue"] = listContinue;
  s["status"] = "Failure";
  s["message"] = message;
  if (!reason.empty()) s["reason"] = reason;
  if (!details.is_null()) s["details"] = details;
  s["code"] = code;
  return s;
}

// The core group has an empty name and lives under /api: ConfigMaps in "demo" give
// /api/v1/namespaces/demo/configmaps. Other groups live under /apis, and an empty ns gives the
// path across namespaces.
std::string ResourceType::CollectionPath(const std::string& ns) const {
  std::string p = group.empty() ? "/api/" + version : "/apis/" + group + "/" + version;
  if (namespaced && !ns.empty()) p += "/namespaces/" + ns;
  return p + "/" + plural;
}

namespace errors {

// The kind field holds the plural unless the caller passes something else, as Invalid does with
// the real kind. The core group is left out because its name is empty.
Json Details(const ResourceType& t, const std::string& name, const std::string& kind) {
  Json d = Json::object();
  if (!name.empty()) d["name"] = name;
  if (!t.group.empty()) d["group"] = t.group;
  d["kind"] = kind.empty() ? t.plural : kind;
  return d;
}

APIError NotFound(const ResourceType& t, const std::string& name) {
  return {404, "NotFound", t.GroupResource() + " " + util::GoQuote(name) + " not found",
          Details(t, name)};
}

APIError AlreadyExists(const ResourceType& t, const std::string& name) {
  return {409, "AlreadyExists", t.GroupResource() + " " + util::GoQuote(name) + " already exists",
          Details(t, name)};
}

APIError Conflict(const ResourceType& t, const std::string& name, const std::string& why) {
  return {409, "Conflict",
          "Operation cannot be fulfilled on " + t.GroupResource() + " " + util::GoQuote(name) +
              ": " + why,
          Details(t, name)};
}

APIError StaleConflict(const ResourceType& t, const std::string& name) {
  return Conflict(t, name,
                  "the object has been modified; please apply your changes to the latest version "
                  "and try again");
}

APIError BadRequest(const std::string& message) { return {400, "BadRequest", message, nullptr}; }

APIError MethodNotAllowed() {
  return {405, "MethodNotAllowed",
          "the server does not allow this method on the requested resource", Json::object()};
}

APIError NotFoundPath() {
  return {404, "NotFound", "the server could not find the requested resource", Json::object()};
}

// The strategic flag only decides whether the third media type is offered in the message.
APIError UnsupportedPatchType(bool strategic) {
  return {415, "UnsupportedMediaType",
          std::string("the body of the request was in an unknown format - accepted media types "
                      "include: application/json-patch+json, application/merge-patch+json") +
              (strategic ? ", application/strategic-merge-patch+json" : ""),
          nullptr};
}

APIError Internal(const std::string& message) {
  Json d = Json::object();
  d["causes"] = Json::array({Json{{"message", message}}});
  return {500, "InternalError", "Internal error occurred: " + message, d};
}

APIError RejectedRequest() {
  return {422, "Invalid", "the server rejected our request due to an error in our request",
          Json::object()};
}

// Without a name, as for a request on a collection, the text names only the resource.
APIError Forbidden(const ResourceType& t, const std::string& name, const std::string& why) {
  std::string what =
      name.empty() ? t.GroupResource() : t.GroupResource() + " " + util::GoQuote(name);
  return {403, "Forbidden", what + " is forbidden: " + why, Details(t, name)};
}

// Each cause appears twice, as text in the message and as an entry in details.causes. A single
// text stands bare; several are joined in brackets, as in "[a: x, b: y]".
APIError Invalid(const ResourceType& t, const std::string& name, const std::vector<Cause>& causes) {
  std::vector<std::string> texts;
  Json cs = Json::array();
  for (const auto& c : causes) {
    texts.push_back(c.field + ": " + c.message);
    cs.push_back(Json{{"reason", c.reason}, {"message", c.message}, {"field", c.field}});
  }
  std::string joined = texts.size() == 1 ? texts[0] : "[" + util::Join(texts, ", ") + "]";
  Json d = Details(t, name, t.kind);
  d["causes"] = cs;
  return {422, "Invalid", t.QualifiedKind() + " " + util::GoQuote(name) + " is invalid: " + joined,
          d};
}

}  // namespace errors

namespace {

// kind is copied rather than moved into the type because the list kind and the singular are still
// derived from it: "Secret" gives "SecretList" and "secret".
ResourceType Builtin(std::string group, std::string kind, std::string plural, bool namespaced,
                     std::vector<std::string> shortNames, bool status = false) {
  ResourceType t;
  t.group = std::move(group);
  t.version = "v1";
  t.kind = kind;
  t.listKind = kind + "List";
  t.plural = std::move(plural);
  t.singular = util::ToLower(kind);
  t.namespaced = namespaced;
  t.builtin = true;
  t.statusSubresource = status;
  t.shortNames = std::move(shortNames);
  return t;
}

}  // namespace

// The order here is the order in which All and Groups report the types. The store looks up
// Namespace without checking for null, so that entry has to exist.
Registry::Registry() {
  Add(Builtin("", "Namespace", "namespaces", false, {"ns"}, true));
  Add(Builtin("", "ConfigMap", "configmaps", true, {"cm"}));
  Add(Builtin("", "Secret", "secrets", true, {}));
  Add(Builtin("", "ServiceAccount", "serviceaccounts", true, {"sa"}));
  Add(Builtin("rbac.authorization.k8s.io", "ClusterRole", "clusterroles", false, {}));
  Add(Builtin("rbac.authorization.k8s.io", "ClusterRoleBinding", "clusterrolebindings", false, {}));
  Add(Builtin("apiextensions.k8s.io", "CustomResourceDefinition", "customresourcedefinitions",
              false, {"crd", "crds"}, true));
}

// A type with the same group, version and plural is replaced in its place, so updating a
// definition neither duplicates the type nor changes its position. Whoever still holds the old
// pointer goes on seeing the old type.
void Registry::Add(ResourceType t) {
  std::lock_guard lock(mu_);
  auto p = std::make_shared<const ResourceType>(std::move(t));
  for (auto& existing : types_) {
    if (existing->group == p->group && existing->version == p->version &&
        existing->plural == p->plural) {
      existing = p;
      return;
    }
  }
  types_.push_back(p);
}

// The kind and the three required names are checked before the first Add, so a definition refused
// for them leaves the registry unchanged. The lock is not taken here, because Add takes it for
// each version.
util::Status Registry::AddCRD(const Json& crd) {
  if (!crd.is_object() || crd.value("kind", "") != "CustomResourceDefinition") {
    return util::Failf("not a CustomResourceDefinition");
  }
  const Json& spec = crd.value("spec", Json::object());
  const Json& names = spec.value("names", Json::object());
  std::string group = spec.value("group", "");
  std::string plural = names.value("plural", "");
  std::string kind = names.value("kind", "");
  if (group.empty() || plural.empty() || kind.empty()) {
    return util::Failf("CustomResourceDefinition {} lacks group, plural or kind",
                       crd["metadata"].value("name", ""));
  }
  for (const auto& v : spec.value("versions", Json::array())) {
    // A version that does not say whether it is served counts as served.
    if (!v.value("served", true)) continue;
    ResourceType t;
    t.group = group;
    t.version = v.value("name", "");
    t.kind = kind;
    // Names left out are derived from the kind: "Widget" gives "WidgetList" here and "widget" as
    // the singular.
    t.listKind = names.value("listKind", kind + "List");
    t.plural = plural;
    t.singular = names.value("singular", util::ToLower(kind));
    t.namespaced = spec.value("scope", "Namespaced") == "Namespaced";
    // The presence of the status key is enough; its value is usually an empty object and is not
    // looked at.
    if (v.contains("subresources") && v["subresources"].is_object()) {
      t.statusSubresource = v["subresources"].contains("status");
    }
    for (const auto& s : names.value("shortNames", Json::array())) t.shortNames.push_back(s);
    for (const auto& s : names.value("categories", Json::array())) t.categories.push_back(s);
    if (v.contains("schema") && v["schema"].is_object()) {
      t.schema = v["schema"].value("openAPIV3Schema", Json());
    }
    t.printerColumns = v.value("additionalPrinterColumns", Json::array());
    for (const auto& f : v.value("selectableFields", Json::array())) {
      // Paths are kept without the leading dot, so ".spec.color" becomes "spec.color". Entries
      // that are not objects, or whose path has no leading dot, are passed over.
      std::string path = f.is_object() ? f.value("jsonPath", "") : "";
      if (path.starts_with(".")) t.selectableFields.push_back(path.substr(1));
    }
    Add(std::move(t));
  }
  return {};
}

void Registry::RemoveCRD(const Json& crd) {
  const Json& spec = crd.value("spec", Json::object());
  std::string group = spec.value("group", "");
  std::string plural = spec.value("names", Json::object()).value("plural", "");
  std::lock_guard lock(mu_);
  // The version is not compared, so every version of the resource goes at once. Built-in types
  // stay even if group and plural match.
  std::erase_if(types_, [&](const TypePtr& t) {
    return !t->builtin && t->group == group && t->plural == plural;
  });
}

// Accepts a single file, whatever its extension, or a directory, of which only the top level is
// read. The first file that cannot be read or parsed fails the whole call.
util::Result<std::vector<Json>> ReadCRDs(const std::string& path) {
  std::vector<std::string> files;
  if (util::IsDirectory(path)) {
    for (const auto& e : std::filesystem::directory_iterator(path)) {
      auto ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".yaml" || ext == ".yml" || ext == ".json")) {
        files.push_back(e.path().string());
      }
    }
    // Directory iteration has no fixed order; sorting makes the definitions come out in the same
    // order on each run.
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  std::vector<Json> out;
  for (const auto& f : files) {
    auto text = util::ReadFile(f);
    if (!text) return util::Fail(text.error());
    auto docs = util::YAMLDocumentsToJSON(*text);
    if (!docs) return util::Fail(util::Wrap(docs.error(), f));
    for (const auto& d : *docs) {
      // An empty document, such as one left by a trailing separator, is skipped, but any other
      // kind of object is an error that names the file.
      if (d.is_null()) continue;
      if (!d.is_object() || d.value("kind", "") != "CustomResourceDefinition") {
        return util::Failf("{}: not a CustomResourceDefinition", f);
      }
      out.push_back(d);
    }
  }
  return out;
}

// The version must match exactly, since each served version is an entry of its own. Returns null
// when nothing fits.
TypePtr Registry::ByResource(const std::string& group, const std::string& version,
                             const std::string& plural) const {
  std::lock_guard lock(mu_);
  for (const auto& t : types_) {
    if (t->group == group && t->version == version && t->plural == plural) return t;
  }
  return nullptr;
}

// Takes group and version as one string, the way objects carry them; the core group has just "v1".
// Returns null for an unknown kind.
TypePtr Registry::ByKind(const std::string& apiVersion, const std::string& kind) const {
  std::lock_guard lock(mu_);
  for (const auto& t : types_) {
    if (t->APIVersion() == apiVersion && t->kind == kind) return t;
  }
  return nullptr;
}

// Returns a copy of the list, so callers can walk it without the lock while types are added or
// removed.
std::vector<TypePtr> Registry::All() const {
  std::lock_guard lock(mu_);
  return types_;
}

// Groups come in order of first appearance, each version listed once: the four core types together
// give one entry with an empty name and "v1". The linear search keeps that order, which a sorted
// map would lose.
std::vector<std::pair<std::string, std::vector<std::string>>> Registry::Groups() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& t : types_) {
    auto it = std::find_if(out.begin(), out.end(), [&](auto& g) { return g.first == t->group; });
    if (it == out.end()) {
      out.push_back({t->group, {t->version}});
    } else if (std::find(it->second.begin(), it->second.end(), t->version) == it->second.end()) {
      it->second.push_back(t->version);
    }
  }
  return out;
}

}  // namespace drel::emulator
