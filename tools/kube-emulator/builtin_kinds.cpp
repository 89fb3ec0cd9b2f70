/*
 * Holds the field tables of the built-in kinds and builds the parts of Namespace and
 * CustomResourceDefinition objects that the server decides. The key lists let callers tell known
 * fields from unknown ones. The Namespace functions edit the JSON in place: a namespace starts as
 * Active, updates carry its status over, and MarkNamespaceTerminating sets the deletionTimestamp
 * that IsTerminating looks for.
 */
#include "builtin_kinds.h"

#include <algorithm>

#include "meta_values.h"

namespace drel::emulator {

// The list is built once, on the first call, and returned by reference, so callers share one copy.
const std::vector<std::string>& ObjectMetaKeys() {
  static const std::vector<std::string> keys{"name",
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
  return keys;
}

bool IsObjectMetaKey(const std::string& key) {
  const auto& keys = ObjectMetaKeys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Kinds not named here, Namespace and CustomResourceDefinition among them, fall through to spec
// and status. A kind with other top-level fields needs its own line, or those fields count as
// unknown.
std::vector<std::string> BuiltinFields(const std::string& kind) {
  if (kind == "ConfigMap") return {"immutable", "data", "binaryData"};
  if (kind == "Secret") return {"immutable", "data", "stringData", "type"};
  if (kind == "ServiceAccount")
    return {"secrets", "imagePullSecrets", "automountServiceAccountToken"};
  if (kind == "ClusterRole") return {"rules", "aggregationRule"};
  if (kind == "ClusterRoleBinding") return {"subjects", "roleRef"};
  return {"spec", "status"};
}

// True for every custom type, but for only one built-in kind.
bool UsesGeneration(const ResourceType& t) {
  return !t.builtin || t.kind == "CustomResourceDefinition";
}

// Builds the whole object without a client body, giving it a new uid and the current time. The
// caller supplies the resource version.
Json NewNamespace(const std::string& name, const std::string& rv) {
  return Json{{"apiVersion", "v1"},
              {"kind", "Namespace"},
              {"metadata",
               {{"name", name},
                {"uid", NewUID()},
                {"resourceVersion", rv},
                {"creationTimestamp", NowRFC3339()},
                {"labels", {{"kubernetes.io/metadata.name", name}}}}},
              {"spec", {{"finalizers", {"kubernetes"}}}},
              {"status", {{"phase", "Active"}}}};
}

namespace {

// Overwrites whatever value the label had, so it always matches the namespace's name. Labels that
// are missing or not an object are replaced by a new map; other labels stay.
void SetNameLabel(Json& meta, const std::string& name) {
  if (!meta.contains("labels") || !meta["labels"].is_object()) meta["labels"] = Json::object();
  meta["labels"]["kubernetes.io/metadata.name"] = name;
}

}  // namespace

// Replaces spec and status whole, so nothing a client sent in them survives.
void DefaultNamespace(Json& ns, const std::string& name) {
  SetNameLabel(ns["metadata"], name);
  ns["spec"] = Json{{"finalizers", {"kubernetes"}}};
  ns["status"] = Json{{"phase", "Active"}};
}

void KeepNamespaceFields(Json& next, const Json& old, const std::string& name) {
  // The status comes from the stored object, whatever the update says, and is empty if there was
  // none.
  next["status"] = old.value("status", Json::object());
  SetNameLabel(next["metadata"], name);
}

void MarkNamespaceTerminating(Json& ns) {
  // Returning early keeps the first deletionTimestamp when a delete is repeated.
  if (IsTerminating(ns)) return;
  ns["metadata"]["deletionTimestamp"] = NowRFC3339();
  ns["metadata"]["deletionGracePeriodSeconds"] = 0;
  ns["status"] = Json{{"phase", "Terminating"}};
}

// Only the presence of the key counts, not its value. The tests run from the outside in, so a null
// or incomplete object gives false instead of indexing a missing key.
bool IsTerminating(const Json& obj) {
  return obj.is_object() && obj.contains("metadata") && obj["metadata"].is_object() &&
         obj["metadata"].contains("deletionTimestamp");
}

// Requires crd to have a spec. Both conditions are reported as True without a check here, and
// their times are those of this call. With v1alpha1 not marked as storage and v1 marked,
// storedVersions is ["v1"].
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

}  // namespace drel::emulator
