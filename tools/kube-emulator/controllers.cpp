/*
 * Reacts to writes in an emulated Kubernetes API by changing other stored objects the way cluster
 * controllers would. OnWrite is the way in: it calls React at once or, with a reaction delay,
 * queues a closure that RunDelayed later runs on the worker thread, and React passes the object to
 * the code for its type. That code works on the store directly and makes its updates through
 * Mutate, which retries on conflicts. Settings, hidden and pending repositories and managed
 * ClusterAddons are guarded by mu_, the queue and its generation by delayedMu_. Where both are
 * needed, mu_ is taken first.
 */
#include "controllers.h"

#include <algorithm>

#include "meta_values.h"
#include "selector.h"
#include "util/strings.h"

namespace drel::emulator {
namespace {

const char* kDefaultInstall = "default-addon-repo-install";
const char* kDefaultLabel = "addons.drel.dev/default-addon-repository-install";
const char* kSkipAnnotation = "addons.drel.dev/skip-ostra-managed-addon-repository-update";
const char* kPackageLabel = "packaging.korvath.dev/package-install";

// The keys here are the whole set of settings that Configure lets a caller change, apart from
// defaultRepositoryRef, and the JSON type of each default is the type a new value must have.
Json DefaultSettings() {
  return Json{{"clusterAddonReady", "True"},
              {"removeClusterAddons", true},
              {"repositoryInstallReady", "True"},
              {"repositoryHiddenReads", 0},
              {"reactionDelayMs", 0}};
}

// Compares dotted versions numerically where both parts are numbers.
bool VersionLess(const std::string& a, const std::string& b) {
  auto pa = util::Split(a.starts_with("v") ? a.substr(1) : a, ".");
  auto pb = util::Split(b.starts_with("v") ? b.substr(1) : b, ".");
  for (size_t i = 0; i < std::min(pa.size(), pb.size()); i++) {
    bool na = !pa[i].empty() && std::all_of(pa[i].begin(), pa[i].end(), ::isdigit);
    bool nb = !pb[i].empty() && std::all_of(pb[i].begin(), pb[i].end(), ::isdigit);
    // Numbers decide by value, so 1.9 sorts before 1.10: the first parts match, then 9 < 10 holds,
    // where comparing the text would put "10" first.
    if (na && nb && pa[i] != pb[i]) return std::stoull(pa[i]) < std::stoull(pb[i]);
    if (pa[i] != pb[i]) return pa[i] < pb[i];
  }
  return pa.size() < pb.size();
}

// Follows the keys down through nested objects and returns a reference into o, or to a shared null
// when a step is missing or is not an object. The caller must keep o alive as long as it uses the
// result.
const Json& Field(const Json& o, std::initializer_list<const char*> path) {
  static const Json kNull;
  const Json* cur = &o;
  for (const char* k : path) {
    if (!cur->is_object() || !cur->contains(k)) return kNull;
    cur = &(*cur)[k];
  }
  return *cur;
}

std::string Str(const Json& o, std::initializer_list<const char*> path) {
  const Json& v = Field(o, path);
  return v.is_string() ? v.get<std::string>() : "";
}

}  // namespace

Controllers::Controllers(Registry& registry, Store& store, std::string mode)
    : registry_(registry), store_(store), mode_(std::move(mode)), settings_(DefaultSettings()) {
  delayedThread_ = std::thread([this] { RunDelayed(); });
}

Controllers::~Controllers() {
  {
    // Setting the flag under the lock keeps the worker from checking stopping_, missing the
    // notification and then sleeping for good. Reactions still queued are dropped, since the loop
    // ends without running them.
    std::lock_guard lock(delayedMu_);
    stopping_ = true;
  }
  delayedCv_.notify_all();
  delayedThread_.join();
}

void Controllers::RunDelayed() {
  std::unique_lock lock(delayedMu_);
  while (!stopping_) {
    if (delayed_.empty()) {
      delayedCv_.wait(lock);
      continue;
    }
    // The time is copied because ResetSettings may clear the map, and with it the key, while
    // wait_until has the mutex released.
    auto due = delayed_.begin()->first;
    if (std::chrono::steady_clock::now() < due) {
      delayedCv_.wait_until(lock, due);
      continue;
    }
    auto task = std::move(delayed_.begin()->second);
    delayed_.erase(delayed_.begin());
    // The task locks mu_ and then delayedMu_, so it must run with delayedMu_ released. Holding it
    // here would deadlock, on the task's own lock or against OnWrite, which takes mu_ first.
    lock.unlock();
    task();
    lock.lock();
  }
}

// Takes the first registered type with this group and plural, whatever its version, and returns
// null when there is none. Callers check for null, so a registry without the add-on types makes
// them do nothing.
TypePtr Controllers::Type(const std::string& group, const std::string& plural) {
  for (const auto& t : registry_.All()) {
    if (t->group == group && t->plural == plural) return t;
  }
  return nullptr;
}

Json Controllers::ReadyCondition(const std::string& status, const std::string& reason) {
  return Json{{"type", "Ready"},
              {"status", status},
              {"lastTransitionTime", NowRFC3339()},
              {"reason", reason},
              {"message", ""}};
}

Json Controllers::Settings() {
  std::lock_guard lock(mu_);
  Json s = settings_;
  s["mode"] = mode_;
  s["defaultRepositoryRef"] = managedDefaultRef_;
  s["lastReactionUnixMs"] = lastReactionUnixMs_;
  return s;
}

Result<Json> Controllers::Configure(const Json& changes) {
  {
    std::lock_guard lock(mu_);
    if (!changes.is_object()) return Fail(errors::BadRequest("settings must be a JSON object"));
    Json next = settings_;
    for (const auto& [k, v] : changes.items()) {
      if (k == "defaultRepositoryRef") {
        managedDefaultRef_ = v;
        continue;
      }
      if (!settings_.contains(k)) {
        return Fail(errors::BadRequest("unknown controller setting " + util::GoQuote(k)));
      }
      // The second test is there because nlohmann parses a plain 250 as an unsigned number while
      // the defaults are signed, so type() differs although both are integers. A fraction such as
      // 1.5 is still refused for a numeric setting.
      if (settings_[k].type() != v.type() && !(settings_[k].is_number() && v.is_number_integer())) {
        return Fail(
            errors::BadRequest("controller setting " + util::GoQuote(k) + " has the wrong type"));
      }
      next[k] = v;
    }
    bool readinessChanged = next["clusterAddonReady"] != settings_["clusterAddonReady"];
    settings_ = next;
    if (readinessChanged) ApplyReadiness();
  }
  return Settings();
}

void Controllers::ResetSettings() {
  // mu_ is recursive, which lets LearnDefaults lock it again at the end of this method.
  std::lock_guard lock(mu_);
  settings_ = DefaultSettings();
  hiddenRepos_.clear();
  pendingRepos_.clear();
  lastReactionUnixMs_ = 0;
  {
    std::lock_guard delayedLock(delayedMu_);
    delayed_.clear();
    // Clearing the queue does not catch a reaction the worker has already taken out and that is
    // waiting for mu_. It carries the old generation number and returns without effect when it
    // sees the new one.
    generation_++;
  }
  managedClusterAddons_.clear();
  LearnDefaults();
}

void Controllers::LearnDefaults() {
  std::lock_guard lock(mu_);
  // Null means that no reference is managed yet. OnRepositoryInstall then adopts the one in the
  // next write of the default install that has no skip annotation.
  managedDefaultRef_ = nullptr;
  auto t = Type(kAddonGroup, "addonrepositoryinstalls");
  if (!t) return;
  auto obj = store_.Get(*t, kPublicNamespace, kDefaultInstall);
  if (obj && Field(*obj, {"metadata", "labels"}).contains(kDefaultLabel) &&
      !Field(*obj, {"metadata", "annotations"}).contains(kSkipAnnotation)) {
    managedDefaultRef_ = Field(*obj, {"spec", "addonRepositoryRef"});
  }
}

bool Controllers::HideOnRead(const ResourceType& t, const std::string& ns,
                             const std::string& name) {
  if (t.group != kAddonGroup || t.plural != "addonrepositories") return false;
  std::lock_guard lock(mu_);
  if (pendingRepos_.contains({ns, name})) return true;
  auto it = hiddenRepos_.find({ns, name});
  if (it == hiddenRepos_.end()) return false;
  // With repositoryHiddenReads at 2, the first read lowers the count to 1 and the second to 0,
  // which removes the entry. Both report the object as hidden, and the third read finds no entry
  // and sees it.
  if (--it->second <= 0) hiddenRepos_.erase(it);
  return true;
}

bool Controllers::Pending(const ResourceType& t, const std::string& ns, const std::string& name) {
  if (t.group != kAddonGroup || t.plural != "addonrepositories") return false;
  std::lock_guard lock(mu_);
  return pendingRepos_.contains({ns, name});
}

namespace {

// Reads, changes and writes an object, retrying when an API write got in between.
template <typename F>
Result<Json> Mutate(Store& store, const ResourceType& t, const std::string& ns,
                    const std::string& name, bool statusOnly, F change) {
  // After a conflict the change runs again on a fresh copy, so it must be fit to run more than
  // once. The attempts count from 0 to 5, which makes at most six updates before the conflict is
  // returned; other errors, and a missing object, return at once.
  for (int attempt = 0;; attempt++) {
    auto cur = store.Get(t, ns, name);
    if (!cur) return cur;
    Json next = *cur;
    change(next);
    // Types without a status subresource get an ordinary update even when the caller asked for
    // status only.
    auto r = store.Update(t, ns, name, next, statusOnly && t.statusSubresource);
    if (r || r.error().reason != "Conflict" || attempt == 5) return r;
  }
}

}  // namespace

void Controllers::OnWrite(const std::string& verb, const ResourceType& t, const std::string& ns,
                          const std::string& name, const Json& obj) {
  if (mode_ == "none") return;
  std::lock_guard lock(mu_);
  int delayMs = settings_.value("reactionDelayMs", 0);
  if (delayMs <= 0) return React(verb, t, ns, name, obj);
  bool newRepository =
      t.group == kAddonGroup && t.plural == "addonrepositories" && verb == "create";
  if (newRepository) pendingRepos_.insert({ns, name});
  std::lock_guard delayedLock(delayedMu_);
  // The queue is ordered by due time, not by write. If the delay drops from 1000 to 100 ms, a
  // write made 500 ms after another is due at 600 and overtakes the earlier one, due at 1000. The
  // closure holds copies of the arguments, since references could dangle by the time it runs.
  delayed_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs),
                   [this, verb, t, ns, name, obj, newRepository, generation = generation_] {
                     std::lock_guard lock(mu_);
                     {
                       std::lock_guard delayedLock(delayedMu_);
                       if (generation != generation_) return;
                     }
                     // mu_ stays held until React is done, so HideOnRead and Pending cannot run
                     // between the end of the pending state and the hidden-read count that React
                     // sets.
                     if (newRepository) pendingRepos_.erase({ns, name});
                     lastReactionUnixMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count();
                     React(verb, t, ns, name, obj);
                   });
  delayedCv_.notify_all();
}

// The caller must hold mu_. Modes other than "workload" are handled as a management cluster;
// OnWrite has already turned "none" away.
void Controllers::React(const std::string& verb, const ResourceType& t, const std::string& ns,
                        const std::string& name, const Json& obj) {
  if (mode_ == "workload") {
    if (t.group != kPackagingGroup || t.plural != "packageinstalls") return;
    if (verb == "delete") {
      OnPackageInstallDeleted(ns, name, obj);
    } else if (verb == "create") {
      Mutate(store_, t, ns, name, true, [](Json& o) {
        if (Field(o, {"status", "conditions"}).is_array()) return;
        o["status"]["conditions"] = Json::array({Json{
            {"type", "ReconcileSucceeded"}, {"status", "True"}, {"reason", ""}, {"message", ""}}});
      });
    }
    return;
  }
  if (t.group == "cluster.x-k8s.io" && t.plural == "clusters" && verb != "delete") {
    auto installs = Type(kAddonGroup, "addoninstalls");
    if (!installs) return;
    auto list = store_.List(*installs, "", "", "");
    if (!list) return;
    // A new or changed cluster may start or stop matching the selectors of any install, so every
    // install is synced again.
    for (const auto& i : (*list)["items"]) SyncAddonInstall(i);
    return;
  }
  if (t.group != kAddonGroup) return;
  if (t.plural == "addoninstalls") {
    OnAddonInstall(verb, ns, name, obj);
  } else if (t.plural == "addonconfigs" && verb != "delete") {
    Mutate(store_, t, ns, name, true, [](Json& o) {
      o["status"]["observedGeneration"] = Field(o, {"metadata", "generation"});
      o["status"]["conditions"] = Json::array({Json{{"type", "Ready"},
                                                    {"status", "True"},
                                                    {"lastTransitionTime", NowRFC3339()},
                                                    {"reason", "Reconciled"},
                                                    {"message", ""}}});
      o["status"]["outputLastUpdated"] = NowRFC3339();
    });
  } else if (t.plural == "addonrepositoryinstalls" && verb != "delete") {
    OnRepositoryInstall(ns, name, obj);
  } else if (t.plural == "addonrepositories" && verb == "create") {
    Mutate(store_, t, ns, name, true, [&](Json& o) {
      o["status"]["conditions"] = Json::array({ReadyCondition("True", "Reconciled")});
    });
    int hidden = settings_.value("repositoryHiddenReads", 0);
    if (hidden > 0) hiddenRepos_[{ns, name}] = hidden;
  }
}

void Controllers::OnAddonInstall(const std::string& verb, const std::string& ns,
                                 const std::string& name, const Json& obj) {
  auto installs = Type(kAddonGroup, "addoninstalls");
  auto clusterAddons = Type(kAddonGroup, "clusteraddons");
  if (!installs || !clusterAddons) return;
  if (verb == "delete") {
    if (store_.Get(*installs, ns, name)) return;  // finalizers keep it for now
    if (!settings_.value("removeClusterAddons", true)) return;
    auto list = store_.List(*clusterAddons, "", "", "");
    if (!list) return;
    for (const auto& ca : (*list)["items"]) {
      if (Str(ca, {"status", "activeAddonInstall", "name"}) == name &&
          Str(ca, {"status", "activeAddonInstall", "namespace"}) == ns) {
        std::string cns = Str(ca, {"metadata", "namespace"});
        std::string cname = Str(ca, {"metadata", "name"});
        (void)store_.Delete(*clusterAddons, cns, cname);
        managedClusterAddons_.erase({cns, cname});
      }
    }
    (void)obj;
    return;
  }
  auto cur = store_.Get(*installs, ns, name);
  if (cur) SyncAddonInstall(*cur);
}

// Works in one pass: picks the release, finds the matching clusters, creates or updates a
// ClusterAddon for each, removes those the install has left, and last writes the install's own
// status. For a paused install or one being deleted it changes nothing.
void Controllers::SyncAddonInstall(const Json& install) {
  auto installs = Type(kAddonGroup, "addoninstalls");
  auto clusterAddons = Type(kAddonGroup, "clusteraddons");
  auto releases = Type(kAddonGroup, "addonreleases");
  auto clusters = Type("cluster.x-k8s.io", "clusters");
  if (!installs || !clusterAddons || !releases) return;
  const Json& spec = install.value("spec", Json::object());
  std::string ns = Str(install, {"metadata", "namespace"});
  std::string name = Str(install, {"metadata", "name"});
  if (spec.value("paused", false) ||
      Field(install, {"metadata", "deletionTimestamp"}).is_string()) {
    return;
  }
  std::string addon = Str(spec, {"addonRef", "name"});

  // The releases of this add-on, and the one the filter picks.
  Json addonReleases = Json::array();
  if (auto list = store_.List(*releases, kPublicNamespace, "", "")) {
    for (const auto& r : (*list)["items"]) {
      if (Str(r, {"spec", "addonRef", "name"}) == addon) addonReleases.push_back(r);
    }
  }
  Json release;
  const Json& filter = spec.value("releaseFilter", Json());
  if (filter.is_object() && filter.contains("ref") && filter["ref"].is_object()) {
    std::string rns = Str(filter, {"ref", "namespace"});
    auto r =
        store_.Get(*releases, rns.empty() ? kPublicNamespace : rns, Str(filter, {"ref", "name"}));
    if (r && Str(*r, {"spec", "addonRef", "name"}) == addon) release = *r;
  } else if (filter.is_object() && filter.contains("selector")) {
    auto sel = LabelSelector::FromJson(filter["selector"]);
    if (sel) {
      // With a selector the first match in list order is taken; versions are compared only in the
      // branch without a filter.
      for (const auto& r : addonReleases) {
        if (sel->Matches(Field(r, {"metadata", "labels"}))) {
          release = r;
          break;
        }
      }
    }
  } else {
    for (const auto& r : addonReleases) {
      if (release.is_null() ||
          VersionLess(Str(release, {"spec", "version"}), Str(r, {"spec", "version"}))) {
        release = r;
      }
    }
  }

  // The clusters the selectors pick.
  std::set<std::pair<std::string, std::string>> matched;
  bool crossNamespace = spec.value("crossNamespaceSelection", "") == "Allowed";
  if (clusters) {
    auto list = store_.List(*clusters, crossNamespace ? "" : ns, "", "");
    for (const auto& sel : spec.value("clusters", Json::array())) {
      auto ls = LabelSelector::FromJson(sel.value("selector", Json()));
      if (!ls || !list) continue;
      for (const auto& c : (*list)["items"]) {
        // A Cluster is always known by its name label, as the installs this tool makes expect.
        Json labels = Field(c, {"metadata", "labels"});
        if (!labels.is_object()) labels = Json::object();
        if (!labels.contains("cluster.x-k8s.io/cluster-name")) {
          labels["cluster.x-k8s.io/cluster-name"] = Str(c, {"metadata", "name"});
        }
        if (ls->Matches(labels)) {
          matched.insert({Str(c, {"metadata", "namespace"}), Str(c, {"metadata", "name"})});
        }
      }
    }
  }

  std::string readiness = settings_.value("clusterAddonReady", "True");
  for (const auto& [cns, cname] : matched) {
    // The name holds the cluster and the add-on but not the install: cluster c1 and add-on dns
    // give c1-dns. Two installs of one add-on that pick the same cluster therefore meet on one
    // object.
    std::string caName = cname + "-" + addon;
    auto existing = store_.Get(*clusterAddons, cns, caName);
    if (existing) {
      std::string driver = Str(*existing, {"status", "activeAddonInstall", "name"});
      std::string driverNs = Str(*existing, {"status", "activeAddonInstall", "namespace"});
      // An existing object is taken over only when it names no driver, names this install, or
      // names one that can no longer be read. Otherwise two installs would overwrite each other's
      // status on every sync.
      if (!driver.empty() && (driver != name || driverNs != ns) &&
          store_.Get(*installs, driverNs, driver)) {
        continue;  // another install drives this add-on here
      }
    } else {
      Json ca = {{"apiVersion", clusterAddons->APIVersion()},
                 {"kind", clusterAddons->kind},
                 {"metadata", {{"name", caName}, {"namespace", cns}}},
                 {"spec", {{"clusterName", cname}, {"addonRef", {{"name", addon}}}}}};
      if (!store_.Create(*clusterAddons, cns, ca)) continue;
    }
    managedClusterAddons_.insert({cns, caName});
    Mutate(store_, *clusterAddons, cns, caName, true, [&](Json& o) {
      // The status is replaced as a whole, so a releaseRef or condition from an earlier sync
      // disappears when it no longer applies. Without a release the condition is False whatever
      // the readiness setting says, and an empty setting writes no condition at all.
      Json status = Json::object();
      if (!readiness.empty()) {
        bool ok = !release.is_null();
        status["conditions"] = Json::array(
            {ReadyCondition(ok ? readiness : "False", ok ? "Reconciled" : "NoMatchingRelease")});
      }
      status["candidateAddonInstalls"] =
          Json::array({Json{{"name", name},
                            {"namespace", ns},
                            {"observedGeneration", Field(install, {"metadata", "generation"})}}});
      status["activeAddonInstall"] = Json{{"name", name}, {"namespace", ns}};
      if (!release.is_null()) {
        status["releaseRef"] = Json{{"name", Str(release, {"metadata", "name"})},
                                    {"namespace", Str(release, {"metadata", "namespace"})}};
      }
      std::string config = spec.value("addonConfigNameTemplate", "");
      if (!config.empty()) status["addonConfigName"] = config;
      o["status"] = status;
    });
  }

  // Add-ons on clusters the install no longer selects go away.
  if (settings_.value("removeClusterAddons", true)) {
    if (auto list = store_.List(*clusterAddons, "", "", "")) {
      for (const auto& ca : (*list)["items"]) {
        std::string cns = Str(ca, {"metadata", "namespace"});
        // Add-ons driven by another install and those still matched are kept. If the selectors
        // move from c1 to c2, matched holds only c2, so the ClusterAddon for c1 is deleted.
        if (Str(ca, {"status", "activeAddonInstall", "name"}) != name ||
            Str(ca, {"status", "activeAddonInstall", "namespace"}) != ns ||
            matched.contains({cns, Str(ca, {"spec", "clusterName"})})) {
          continue;
        }
        (void)store_.Delete(*clusterAddons, cns, Str(ca, {"metadata", "name"}));
      }
    }
  }

  Mutate(store_, *installs, ns, name, true, [&](Json& o) {
    Json available = Json::array();
    for (const auto& r : addonReleases) {
      available.push_back(Json{{"name", Str(r, {"metadata", "name"})},
                               {"namespace", Str(r, {"metadata", "namespace"})},
                               {"observedGeneration", Field(r, {"metadata", "generation"})}});
    }
    // True here means only that a release was found; the clusterAddonReady setting has no effect
    // on it.
    o["status"]["conditions"] =
        Json::array({ReadyCondition(release.is_null() ? "False" : "True",
                                    release.is_null() ? "NoMatchingRelease" : "Reconciled")});
    o["status"]["availableAddonReleases"] = available;
  });
}

void Controllers::ApplyReadiness() {
  auto clusterAddons = Type(kAddonGroup, "clusteraddons");
  if (!clusterAddons) return;
  std::string readiness = settings_.value("clusterAddonReady", "True");
  for (const auto& [ns, name] : managedClusterAddons_) {
    Mutate(store_, *clusterAddons, ns, name, true, [&](Json& o) {
      // The releaseRef written by SyncAddonInstall tells whether a release was found, so switching
      // the setting to True does not make a ClusterAddon without a release ready.
      bool hasRelease = Field(o, {"status", "releaseRef"}).is_object();
      if (readiness.empty()) {
        o["status"].erase("conditions");
      } else {
        o["status"]["conditions"] = Json::array({ReadyCondition(
            hasRelease ? readiness : "False", hasRelease ? "Reconciled" : "NoMatchingRelease")});
      }
    });
  }
}

void Controllers::OnRepositoryInstall(const std::string& ns, const std::string& name,
                                      const Json& obj) {
  auto installs = Type(kAddonGroup, "addonrepositoryinstalls");
  auto repos = Type(kAddonGroup, "addonrepositories");
  if (!installs || !repos) return;
  bool isDefault = ns == kPublicNamespace && name == kDefaultInstall &&
                   Field(obj, {"metadata", "labels"}).contains(kDefaultLabel);
  bool skip = Field(obj, {"metadata", "annotations"}).contains(kSkipAnnotation);
  if (isDefault && !skip) {
    if (managedDefaultRef_.is_null()) {
      managedDefaultRef_ = Field(obj, {"spec", "addonRepositoryRef"});
    } else if (Field(obj, {"spec", "addonRepositoryRef"}) != managedDefaultRef_) {
      // A write that points the default install elsewhere is undone here by putting the managed
      // reference back. This changes the spec, so statusOnly is false.
      Json ref = managedDefaultRef_;
      Mutate(store_, *installs, ns, name, false,
             [&](Json& o) { o["spec"]["addonRepositoryRef"] = ref; });
    }
  }
  std::string ready = settings_.value("repositoryInstallReady", "True");
  // Mutate reads the install again, so the lookup uses the reference as restored above, which is
  // why the status comes second. An empty namespace in the reference means the install's own.
  Mutate(store_, *installs, ns, name, true, [&](Json& o) {
    std::string rns = Str(o, {"spec", "addonRepositoryRef", "namespace"});
    bool found = static_cast<bool>(
        store_.Get(*repos, rns.empty() ? ns : rns, Str(o, {"spec", "addonRepositoryRef", "name"})));
    o["status"]["conditions"] = Json::array(
        {ReadyCondition(found ? ready : "False", found ? "Reconciled" : "RepositoryNotFound")});
  });
}

void Controllers::OnPackageInstallDeleted(const std::string& ns, const std::string& name,
                                          const Json& obj) {
  auto pkgis = Type(kPackagingGroup, "packageinstalls");
  if (pkgis && store_.Get(*pkgis, ns, name)) return;  // not gone yet
  // A missing field reads as null, which does not equal true, so the resources are removed unless
  // noopDelete is explicitly true.
  if (Field(obj, {"spec", "noopDelete"}) == Json(true)) return;
  auto configMaps = registry_.ByKind("v1", "ConfigMap");
  if (auto list = store_.List(*configMaps, ns, "", "")) {
    for (const auto& cm : (*list)["items"]) {
      std::string n = Str(cm, {"metadata", "name"});
      // For an install named web this removes web.app and names such as web.app-change-1, while
      // webhook.app stays.
      if (n == name + ".app" || n.starts_with(name + ".app-change-")) {
        (void)store_.Delete(*configMaps, ns, n);
      }
    }
  }
  // An install web in namespace apps is looked up by the label value apps.web. The value includes
  // the namespace, so the lists below can span all namespaces without mixing up installs of the
  // same name.
  std::string selector = std::string(kPackageLabel) + "=" + ns + "." + name;
  for (const char* kind : {"ConfigMap", "Secret", "ServiceAccount"}) {
    auto t = registry_.ByKind("v1", kind);
    if (auto list = store_.List(*t, "", selector, "")) {
      for (const auto& o : (*list)["items"]) {
        (void)store_.Delete(*t, Str(o, {"metadata", "namespace"}), Str(o, {"metadata", "name"}));
      }
    }
  }
  for (const char* kind : {"ClusterRole", "ClusterRoleBinding"}) {
    auto t = registry_.ByKind("rbac.authorization.k8s.io/v1", kind);
    if (auto list = store_.List(*t, "", selector, "")) {
      for (const auto& o : (*list)["items"])
        (void)store_.Delete(*t, "", Str(o, {"metadata", "name"}));
    }
  }
}

}  // namespace drel::emulator
