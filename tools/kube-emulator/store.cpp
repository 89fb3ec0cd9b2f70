/*
 * Holds the objects in memory, in one map per resource type ordered by namespace and name, next to
 * a bounded log of changes. A single version counter numbers both writes and events. Watchers read
 * the log forwards, while paged lists use it backwards to rebuild the objects as they stood at the
 * first page. Seeding, snapshots and resets change the maps without adding to the log. One mutex
 * guards all of this: public methods take it, and helpers such as NextRV, Emit, GetLocked and
 * ObjectsAt expect it to be held already.
 */
#include "store.h"

#include <chrono>

#include "admission.h"
#include "builtin_kinds.h"
#include "meta_values.h"
#include "pagination.h"
#include "selector.h"

namespace drel::emulator {

// No lock is needed while the store is under construction. The counter starts at 1 and is raised
// before use, so the four namespaces get versions 2 to 5.
Store::Store(Registry& registry) : registry_(registry) {
  auto t = registry_.ByKind("v1", "Namespace");
  for (const char* ns : {"default", "kube-system", "kube-public", "kube-node-lease"}) {
    data_[t->Key()][{"", ns}] = NewNamespace(ns, NextRV());
  }
}

std::string Store::NextRV() { return std::to_string(++rv_); }

uint64_t Store::CurrentRV() {
  std::lock_guard lock(mu_);
  return rv_;
}

void Store::Emit(const std::string& type, const ResourceType& t, const Json& obj,
                 const Json& previous) {
  // The event carries the current version, so the caller has to draw a new one with NextRV before
  // emitting.
  events_.push_back({type, registry_.ByResource(t.group, t.version, t.plural), obj, rv_, previous});
  while (events_.size() > 5000) {
    // Dropping the event with version 12 sets compacted_ to 12. A list begun at version 12 can
    // still be continued, as it needs only later changes, but one begun at 11 would miss this
    // event and is expired.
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
  // Lists begun at the current version stay valid, since nothing has changed after it.
  compacted_ = rv_;
}

std::vector<Event> Store::WaitEvents(uint64_t rv, int timeoutMs) {
  std::unique_lock lock(mu_);
  // Events are appended in version order, so looking at the last one is enough. Once the store is
  // closed the wait ends at once.
  auto ready = [&] { return closed_ || (!events_.empty() && events_.back().rv > rv); };
  cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  std::vector<Event> out;
  // Returns changes of every resource type, so the caller picks out its own. The result is empty
  // when the timeout passes or the store closes without newer events.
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

Result<Json> Store::GetLocked(const ResourceType& t, const std::string& ns,
                              const std::string& name) {
  auto& objs = data_[t.Key()];
  // The namespace is ignored for cluster-scoped types, whose objects are stored under "".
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
  // Selectors and the continue token are parsed before the lock is taken, so a malformed request
  // fails without holding up other callers.
  auto ls = LabelSelector::Parse(o.labelSelector);
  if (!ls) return Fail(ls.error());
  auto fs = FieldSelector::Parse(o.fieldSelector, t);
  if (!fs) return Fail(fs.error());
  std::optional<ContinueToken> from;
  if (!o.continueToken.empty()) {
    auto c = DecodeContinue(o.continueToken);
    if (!c) return Fail(c.error());
    from = *c;
  }
  std::lock_guard lock(mu_);
  bool snapshot = from && from->rv != 0;
  // A reset replaces objects without logging events, so the log cannot lead back past it. If a
  // reset produced version 41, a token from version 40 is expired even though the log still
  // reaches that far.
  if (snapshot && (from->rv < compacted_ || from->rv < resetRV_)) {
    return Fail(ExpiredContinue(*from));
  }
  // Later pages read the objects as they were when the first was listed.
  std::optional<Objects> past;
  if (snapshot) past = ObjectsAt(t, from->rv);
  // Without a rebuilt past this refers to the live map, so the lock must be held until the list is
  // complete.
  const Objects& objs = past ? *past : data_[t.Key()];
  auto it = objs.begin();
  if (from) {
    size_t slash = from->start.find('/');
    // "default/web" is split at its first slash, and the page begins strictly after that key. This
    // works even if that object has since been deleted.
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
    // Stops on the first selected object that no longer fits. With limit 2 and a, b, c selected,
    // the loop ends at c with b as the last key and 1 remaining; with only a and b it reaches the
    // end and no token is issued.
    if (o.limit > 0 && static_cast<int64_t>(items.size()) == o.limit) break;
    items.push_back(it->second);
    last = it->first;
  }
  // Later pages repeat the version of the first page, so that all of them describe the same state.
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

std::optional<Store::Objects> Store::ObjectsAt(const ResourceType& t, uint64_t rv) {
  // The first change after rv of each object tells what it was at rv.
  std::map<std::pair<std::string, std::string>, const Json*> before;
  for (const auto& e : events_) {
    if (e.rv <= rv || e.rtype == nullptr || e.rtype->Key() != t.Key()) continue;
    const Json& m = e.object["metadata"];
    // Events run from oldest to newest and try_emplace keeps the first entry. For an object
    // changed at versions 8 and 10, a list at 7 takes what event 8 recorded as previous. A null
    // pointer marks an object that did not exist yet. The pointers lead into events_, which must
    // not change meanwhile.
    before.try_emplace({t.namespaced ? m.value("namespace", "") : "", m.value("name", "")},
                       e.previous.is_null() ? nullptr : &e.previous);
  }
  // Tells the caller that the live map is already right, which avoids copying it.
  if (before.empty()) return std::nullopt;
  Objects objs = data_[t.Key()];
  for (const auto& [key, obj] : before) {
    if (obj == nullptr) {
      objs.erase(key);
    } else {
      objs[key] = *obj;
    }
  }
  return objs;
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
  // Looks metadata up afresh on each use, so no reference is held across insertions into obj such
  // as the status.
  auto meta = [&]() -> Json& { return obj["metadata"]; };
  std::string name = meta().value("name", "");
  if (name.empty()) return util::Failf("{} without a name", kind);
  std::string ns = t->namespaced ? meta().value("namespace", "default") : "";
  std::lock_guard lock(mu_);
  if (t->namespaced) meta()["namespace"] = ns;
  // Identity fields are filled in only when missing, so a seed can fix its own uid, creation time
  // and generation.
  if (!meta().contains("uid")) meta()["uid"] = NewUID();
  if (!meta().contains("creationTimestamp")) meta()["creationTimestamp"] = NowRFC3339();
  if (!meta().contains("generation") && UsesGeneration(*t)) meta()["generation"] = 1;
  if (t->kind == "Secret") FoldStringData(obj);
  if (t->kind == "CustomResourceDefinition") {
    // Registration comes before storing, so a refused CRD leaves no object behind, and seeds that
    // follow can use the new kind.
    if (auto s = registry_.AddCRD(obj); !s) return s;
    if (!obj.contains("status")) obj["status"] = CRDStatus(obj);
  }
  // Any version written in the seed is replaced by a fresh one. An existing object of the same
  // name is overwritten, and no event is emitted.
  meta()["resourceVersion"] = NextRV();
  data_[t->Key()][{ns, name}] = obj;
  if (t->namespaced) {
    auto nsType = registry_.ByKind("v1", "Namespace");
    auto& nss = data_[nsType->Key()];
    // A namespace that does not exist yet is created after its object. On a fresh store, a first
    // seed in "demo" gets version 6 and the namespace gets 7.
    if (!nss.contains({"", ns})) nss[{"", ns}] = NewNamespace(ns, NextRV());
  }
  return {};
}

void Store::Snapshot() {
  std::lock_guard lock(mu_);
  snapshot_ = data_;
}

void Store::Reset() {
  std::lock_guard lock(mu_);
  // Without an earlier Snapshot this leaves the store empty, with even the initial namespaces
  // gone.
  data_ = snapshot_;
  // The counter moves forward instead of returning to its value at the snapshot, so version
  // numbers are not reused. Continue tokens from before this version are refused from now on.
  resetRV_ = ++rv_;
}

}  // namespace drel::emulator
