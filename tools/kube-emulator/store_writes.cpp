// The write verbs of the store: create, update, patch and delete, with the
// versions, generations and events each one moves.
#include <utility>

#include "admission.h"
#include "builtin_kinds.h"
#include "meta_values.h"
#include "patch.h"
#include "store.h"
#include "util/strings.h"

namespace drel::emulator {
namespace {

// The object without metadata (and without status when it is a subresource).
Json SpecPart(const ResourceType& t, Json obj) {
  // The argument is a copy, so the caller's object keeps its metadata. UpdateLocked compares two
  // of these parts to decide whether the generation moves; for a type without a status subresource
  // the status stays in and so counts as a change.
  obj.erase("metadata");
  if (t.statusSubresource) obj.erase("status");
  return obj;
}

// Equality as the API server judges it: the order of object keys does not count.
bool SameJSON(const Json& a, const Json& b) {
  // Equal sizes make it enough to look up a's keys in b: {"a":1,"b":2} equals {"b":2,"a":1}, while
  // a missing key or a differing value ends the comparison.
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.items()) {
      auto it = b.find(k);
      if (it == b.end() || !SameJSON(v, *it)) return false;
    }
    return true;
  }
  // Arrays compare by position, so [1,2] differs from [2,1]. The elements go through SameJSON
  // again so that key order is also ignored in objects nested inside arrays.
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
      if (!SameJSON(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// An empty namespace in the body is accepted, because both callers fill it in later. The body must
// already hold a metadata object, since a const lookup cannot add one; Create and UpdateLocked see
// to that first.
std::optional<APIError> NamespaceMismatch(const ResourceType& t, const std::string& ns,
                                          const Json& obj) {
  if (!t.namespaced) return std::nullopt;
  std::string bodyNs = obj["metadata"].value("namespace", "");
  if (bodyNs.empty() || bodyNs == ns) return std::nullopt;
  return errors::BadRequest(
      "the namespace of the provided object does not match the namespace sent on the request");
}

}  // namespace

// Works on its own copy of the body under one lock: request checks, admission, the name clash, the
// server's own fields, then the store and the event. An error return comes before the object is
// written, so a refused create leaves no object behind.
Result<Json> Store::Create(const ResourceType& t, const std::string& ns, Json obj,
                           const WriteOptions& opts) {
  std::lock_guard lock(mu_);
  if (!obj.is_object())
    return Fail(errors::BadRequest("the body of the request must be a JSON object"));
  // A missing or malformed metadata becomes an empty object, so the lookups below cannot fail on
  // its type and the request ends with the "name is required" answer instead.
  if (!obj.contains("metadata") || !obj["metadata"].is_object()) obj["metadata"] = Json::object();
  std::string name = obj["metadata"].value("name", "");
  // A given name wins over generateName. With generateName "web-" the name is "web-" plus a random
  // suffix; should that name be taken, the create fails with AlreadyExists and does not try
  // another suffix.
  if (name.empty() && !obj["metadata"].value("generateName", "").empty()) {
    name = obj["metadata"]["generateName"].get<std::string>() + RandomSuffix();
  }
  if (name.empty()) {
    return Fail(errors::Invalid(t, "",
                                {{"FieldValueRequired", "metadata.name",
                                  "Required value: name or generateName is required"}}));
  }
  if (auto bad = NamespaceMismatch(t, ns, obj)) return Fail(*bad);
  if (t.namespaced) {
    // The namespace is checked before the object, with the name as given.
    auto nsType = registry_.ByKind("v1", "Namespace");
    auto nsObj = GetLocked(*nsType, "", ns);
    if (!nsObj) return Fail(errors::NotFound(*nsType, ns));
    if (auto refused = NamespaceRefusesContent(t, obj["metadata"].value("name", ""), ns, *nsObj)) {
      return Fail(*refused);
    }
  }
  // Admission sees the object before the server's fields are filled in, so uid, namespace and
  // generation are still as the client sent them. It also comes before the resourceVersion check,
  // so its error is the one reported when both would fail.
  auto ok = Admit(t, obj, name, opts.fieldValidation, opts.warnings);
  if (!ok) return Fail(ok.error());
  // Adding keys to obj moves its members, so metadata is looked up afresh each time.
  auto meta = [&]() -> Json& { return obj["metadata"]; };
  if (!meta().value("resourceVersion", "").empty()) {
    return Fail(errors::Internal("resourceVersion should not be set on objects to be created"));
  }
  auto& objs = data_[t.Key()];
  // Cluster-scoped objects are filed under an empty namespace whatever ns holds. The other methods
  // build the key the same way, and lookups would miss the object if one of them did not.
  std::pair<std::string, std::string> key{t.namespaced ? ns : "", name};
  if (objs.contains(key)) return Fail(errors::AlreadyExists(t, name));
  meta()["name"] = name;
  if (t.namespaced) {
    meta()["namespace"] = ns;
  } else {
    meta().erase("namespace");
  }
  // These fields belong to the server. A deletionTimestamp taken from the client would create an
  // object that already counts as being deleted.
  for (const char* k :
       {"deletionTimestamp", "deletionGracePeriodSeconds", "selfLink", "managedFields"}) {
    meta().erase(k);
  }
  // A fresh uid tells this object from an earlier one of the same name, which is what the UID
  // preconditions in UpdateLocked and DeleteLocked rely on.
  meta()["uid"] = NewUID();
  meta()["creationTimestamp"] = NowRFC3339();
  // The count starts at 1 and moves on in UpdateLocked and DeleteLocked. For types that do not use
  // it, a value sent by the client is dropped.
  if (UsesGeneration(t)) {
    meta()["generation"] = 1;
  } else {
    meta().erase("generation");
  }
  // Where status is a subresource, a create cannot set it; it is written later through an update
  // with statusOnly.
  if (t.statusSubresource && t.kind != "Namespace") obj.erase("status");
  if (t.kind == "Namespace") DefaultNamespace(obj, name);
  if (t.kind == "CustomResourceDefinition") {
    // (A dry run must not start serving the new kind.)
    if (!opts.dryRun) {
      // Registration comes before the object is stored, so a definition that lacks its group,
      // plural or kind is refused with nothing written and no version used up.
      auto s = registry_.AddCRD(obj);
      if (!s) return Fail(errors::BadRequest(s.error().Text()));
    }
    obj["status"] = CRDStatus(obj);
  }
  // A dry run stops before NextRV, so it moves no version, stores nothing and sends no event; the
  // object it returns has no resourceVersion.
  if (opts.dryRun) return obj;
  meta()["resourceVersion"] = NextRV();
  objs[key] = obj;
  Emit("ADDED", t, obj, nullptr);
  return obj;
}

// Takes the lock and hands over. Patch already holds the lock when it has its result, so it calls
// UpdateLocked directly.
Result<Json> Store::Update(const ResourceType& t, const std::string& ns, const std::string& name,
                           Json obj, bool statusOnly, const WriteOptions& opts) {
  std::lock_guard lock(mu_);
  return UpdateLocked(t, ns, name, std::move(obj), statusOnly, opts);
}

// Requires mu_ to be held. It builds the next state from the body and the stored object, admits
// it, restores the server's fields, and writes only if something differs from what is stored.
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
  if (auto bad = NamespaceMismatch(t, ns, obj)) return Fail(*bad);
  auto cur = GetLocked(t, ns, name);
  if (!cur) return Fail(cur.error());
  const Json& old = *cur;
  std::string rv = obj["metadata"].value("resourceVersion", "");
  std::string oldRV = old["metadata"].value("resourceVersion", "");
  // Built-in types accept an update without a version and overwrite whatever is stored; custom
  // types must name the version they started from.
  if (rv.empty() && !t.builtin) {
    return Fail(errors::Invalid(t, name,
                                {{"FieldValueInvalid", "metadata.resourceVersion",
                                  "Invalid value: 0x0: must be specified for an update"}}));
  }
  // Versions are compared for equality only. A client that read version "7" while "9" is stored
  // gets a conflict and has to read again, so the write in between is not lost.
  if (!rv.empty() && rv != oldRV) return Fail(errors::StaleConflict(t, name));
  std::string uid = obj["metadata"].value("uid", "");
  std::string oldUID = old["metadata"].value("uid", "");
  if (!uid.empty() && uid != oldUID) {
    return Fail(errors::Conflict(
        t, name,
        "Precondition failed: UID in precondition: " + uid + ", UID in object meta: " + oldUID));
  }
  // A status write takes nothing but status from the body, so finalizers in it have no effect and
  // need no check.
  if (!statusOnly) {
    if (auto refused = NewFinalizersWhileDeleting(t, name, old, obj)) return Fail(*refused);
  }

  Json next;
  // A status write starts from the stored object and ignores spec and metadata in the body. A body
  // without status removes the stored one.
  if (statusOnly) {
    next = old;
    if (obj.contains("status")) {
      next["status"] = obj["status"];
    } else {
      next.erase("status");
    }
  } else {
    next = std::move(obj);
    // In a normal write the body's status is ignored and the stored one carried over, so a client
    // that sends back an old copy cannot undo a status written since.
    if (t.statusSubresource && t.kind != "Namespace") {
      if (old.contains("status")) {
        next["status"] = old["status"];
      } else {
        next.erase("status");
      }
    }
  }
  auto ok = Admit(t, next, name, opts.fieldValidation, opts.warnings);
  if (!ok) return Fail(ok.error());
  auto meta = [&]() -> Json& { return next["metadata"]; };
  const Json& om = old["metadata"];
  // The stored values win over the body, and fields the stored object lacks are removed. A client
  // can thus neither cancel a deletion by leaving out deletionTimestamp nor set the generation
  // itself. This has to precede the comparison below, or such fields would count as changes.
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
  if (t.kind == "Namespace") KeepNamespaceFields(next, old, name);
  // The old version goes in for the comparison, so that a body sent without one does not look
  // changed for that reason alone.
  meta()["resourceVersion"] = oldRV;
  if (SameJSON(next, old)) return old;  // a no-op write changes nothing, not even the version
  // Only a change outside metadata, and outside status where that is a subresource, moves the
  // generation. At generation 3, a changed spec gives 4, while a new label leaves 3 and moves only
  // resourceVersion.
  if (UsesGeneration(t) && !SameJSON(SpecPart(t, next), SpecPart(t, old))) {
    meta()["generation"] = om.value("generation", 0) + 1;
  }
  if (t.kind == "CustomResourceDefinition" && !opts.dryRun) {
    auto s = registry_.AddCRD(next);
    if (!s) return Fail(errors::BadRequest(s.error().Text()));
  }
  if (opts.dryRun) return next;
  meta()["resourceVersion"] = NextRV();
  // True when a write leaves an object marked for deletion without finalizers. This completes the
  // removal that DeleteLocked put off.
  bool finalize = meta().contains("deletionTimestamp") &&
                  (!meta().contains("finalizers") || meta()["finalizers"].empty());
  // RemoveLocked takes the object out of data_, so this last write must be stored first for the
  // DELETED event to carry it. The state before the write is passed along as the previous one, and
  // no MODIFIED event is sent.
  data_[t.Key()][{t.namespaced ? ns : "", name}] = next;
  if (finalize) {
    RemoveLocked(t, ns, name, &old);
  } else {
    Emit("MODIFIED", t, next, old);
  }
  return next;
}

// The media type and the JSON are checked before the lock is taken. From reading the object to
// writing it the lock is held, so no other write under it can slip in, and the patched result then
// passes the same checks as an update.
Result<Json> Store::Patch(const ResourceType& t, const std::string& ns, const std::string& name,
                          const std::string& contentType, const std::string& body, bool statusOnly,
                          const WriteOptions& opts) {
  std::string type = MediaType(contentType);
  if (auto bad = RefusedPatchType(t, type)) return Fail(*bad);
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
    // The server answers every failure to apply a JSON patch with the same
    // text; what went wrong is not told.
    if (!next && next.error().code == 422) return Fail(errors::RejectedRequest());
  } else {
    std::string kind = t.kind;
    next = StrategicMergePatch(*cur, *patch,
                               [kind](const std::string& p) { return BuiltinMergeKey(kind, p); });
  }
  if (!next) return Fail(next.error());
  // If the patch has destroyed metadata, this block is skipped and UpdateLocked refuses the
  // result, because its name no longer matches the URL.
  if (next->is_object() && next->contains("metadata") && (*next)["metadata"].is_object()) {
    Json& m = (*next)["metadata"];
    // A patch that removes the version gets the current one back, which custom types need in
    // UpdateLocked. A version set by the patch itself stays and acts as a precondition.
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

// Requires mu_ to be held, and does nothing if the object is absent. It does not look at
// finalizers; that is up to the caller. The before argument is the state the event reports as
// previous; without it, the stored object serves.
void Store::RemoveLocked(const ResourceType& t, const std::string& ns, const std::string& name,
                         const Json* before) {
  auto& objs = data_[t.Key()];
  auto it = objs.find({t.namespaced ? ns : "", name});
  if (it == objs.end()) return;
  // A CustomResourceDefinition's objects go before it does.
  if (t.kind == "CustomResourceDefinition") RemoveCustomResources(it->second);
  // This copy must be taken before the next line moves the stored value away.
  Json previous = before != nullptr ? *before : it->second;
  Json obj = std::move(it->second);
  objs.erase(it);
  obj["metadata"]["resourceVersion"] = NextRV();
  Emit("DELETED", t, obj, previous);
  if (t.kind == "Namespace") return;
  // Runs after the erase, so the object just removed no longer counts. This is how a terminating
  // namespace goes when the last finalizer in it is cleared.
  if (t.namespaced) MaybeFinishNamespace(ns);
}

// A deleted CustomResourceDefinition takes its objects with it, and its kind
// is no longer served.
void Store::RemoveCustomResources(const Json& crd) {
  const Json& spec = crd.value("spec", Json::object());
  TypePtr served;
  for (const auto& rt : registry_.All()) {
    if (!rt->builtin && rt->group == spec.value("group", "") &&
        rt->plural == spec.value("names", Json::object()).value("plural", "")) {
      served = rt;
    }
  }
  if (served != nullptr) {
    // The keys are collected first because RemoveLocked erases from the map being walked. Each
    // object gets its own DELETED event, and finalizers do not hold it back.
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& [key, obj] : data_[served->Key()]) keys.push_back(key);
    for (const auto& [ns, name] : keys) RemoveLocked(*served, ns, name);
    data_.erase(served->Key());
  }
  registry_.RemoveCRD(crd);
}

// A terminating namespace goes once it holds nothing.
void Store::MaybeFinishNamespace(const std::string& ns) {
  auto nsType = registry_.ByKind("v1", "Namespace");
  auto nsObj = GetLocked(*nsType, "", ns);
  if (!nsObj || !IsTerminating(*nsObj)) return;
  // Looks through the objects of each type; a single one left in the namespace, for instance one
  // waiting on a finalizer, keeps the namespace.
  for (const auto& [key, objs] : data_) {
    for (const auto& [k, o] : objs) {
      if (k.first == ns) return;
    }
  }
  // RemoveLocked returns early for the kind Namespace, so this does not call back into itself.
  RemoveLocked(*nsType, "", ns);
}

Result<Json> Store::Delete(const ResourceType& t, const std::string& ns, const std::string& name,
                           const DeleteOptions& options) {
  std::lock_guard lock(mu_);
  return DeleteLocked(t, ns, name, options);
}

// Requires mu_ to be held. Without finalizers the object is removed and the answer is a Success
// Status; with finalizers it is only marked, and the answer is the object itself.
Result<Json> Store::DeleteLocked(const ResourceType& t, const std::string& ns,
                                 const std::string& name, const DeleteOptions& options) {
  auto cur = GetLocked(t, ns, name);
  if (!cur) return Fail(cur.error());
  Json obj = *cur;
  auto meta = [&]() -> Json& { return obj["metadata"]; };
  // The registry names the object by its kind in these.
  ResourceType byKind = t;
  // Details puts the plural into its kind field, so with this copy the conflicts below report
  // "ConfigMap" where other errors say "configmaps".
  byKind.plural = t.kind;
  if (!options.uid.empty() && options.uid != meta().value("uid", "")) {
    return Fail(errors::Conflict(
        byKind, name,
        "the UID in the precondition (" + options.uid + ") does not match the UID in record (" +
            meta().value("uid", "") + "). The object might have been deleted and then recreated"));
  }
  if (!options.resourceVersion.empty() &&
      options.resourceVersion != meta().value("resourceVersion", "")) {
    return Fail(errors::Conflict(
        byKind, name,
        "the ResourceVersion in the precondition (" + options.resourceVersion +
            ") does not match the ResourceVersion in record (" +
            meta().value("resourceVersion", "") + "). The object might have been modified"));
  }
  // Placed after the preconditions, so they hold for namespaces too.
  if (t.kind == "Namespace") return DeleteNamespaceLocked(t, name, std::move(obj), options.dryRun);
  bool hasFinalizers = meta().contains("finalizers") && meta()["finalizers"].is_array() &&
                       !meta()["finalizers"].empty();
  if (hasFinalizers) {
    // Deleting an object that is already marked changes nothing: same timestamp, no new version,
    // no event.
    if (!meta().contains("deletionTimestamp")) {
      meta()["deletionTimestamp"] = NowRFC3339();
      meta()["deletionGracePeriodSeconds"] = 0;
      // Marking an object for deletion is a change of its desired state.
      if (UsesGeneration(t)) meta()["generation"] = meta().value("generation", 0) + 1;
      if (options.dryRun) return obj;
      meta()["resourceVersion"] = NextRV();
      data_[t.Key()][{t.namespaced ? ns : "", name}] = obj;
      Emit("MODIFIED", t, obj, *cur);
    }
    return obj;
  }
  if (!options.dryRun) RemoveLocked(t, ns, name);
  Json details = errors::Details(t, name);
  details["uid"] = meta().value("uid", "");
  return Json{{"kind", "Status"},
              {"apiVersion", "v1"},
              {"metadata", Json::object()},
              {"status", "Success"},
              {"details", details}};
}

// A namespace is marked terminating, its contents are deleted, and it goes
// once nothing is left in it.
Result<Json> Store::DeleteNamespaceLocked(const ResourceType& t, const std::string& name, Json obj,
                                          bool dryRun) {
  if (dryRun) {
    MarkNamespaceTerminating(obj);
    return obj;
  }
  // A repeated delete leaves the mark and version alone but goes through the contents again.
  if (!IsTerminating(obj)) {
    MarkNamespaceTerminating(obj);
    obj["metadata"]["resourceVersion"] = NextRV();
    Json previous = data_[t.Key()][{"", name}];
    data_[t.Key()][{"", name}] = obj;
    Emit("MODIFIED", t, obj, previous);
  }
  // Types and names are gathered before anything is deleted, because DeleteLocked changes the maps
  // walked here.
  std::vector<std::pair<TypePtr, std::string>> contents;
  for (const auto& rt : registry_.All()) {
    if (!rt->namespaced) continue;
    for (const auto& [k, o] : data_[rt->Key()]) {
      if (k.first == name) contents.push_back({rt, k.second});
    }
  }
  // A failed delete does not stop the others. Objects with finalizers stay behind, marked, and
  // keep the namespace until they go.
  for (const auto& [rt, n] : contents) (void)DeleteLocked(*rt, name, n, {});
  // Needed for a namespace that was empty from the start, where no removal has triggered the
  // check.
  MaybeFinishNamespace(name);
  auto still = GetLocked(t, "", name);
  return still ? *still : obj;
}

// The list is taken before the lock, so an object may vanish before its turn; such a 404 is
// skipped. The answer keeps only the items whose delete succeeded, as they looked when listed.
Result<Json> Store::DeleteCollection(const ResourceType& t, const std::string& ns,
                                     const std::string& labelSelector,
                                     const std::string& fieldSelector,
                                     const DeleteOptions& options) {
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
      // Any other error ends the run, and the deletions already made stay made.
      return r;
    }
    deleted.push_back(o);
  }
  (*list)["items"] = std::move(deleted);
  return list;
}

}  // namespace drel::emulator
