#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "store.h"

namespace drel::emulator {

// The controllers' own copies of the program's names (src/api/names.h), kept
// apart on purpose: the end-to-end tests then check the program against them.
inline constexpr const char* kAddonGroup = "addons.drel.dev";
inline constexpr const char* kPackagingGroup = "packaging.korvath.dev";
inline constexpr const char* kPublicNamespace = "korvath-system-ostra-public";

// Stand-ins for the controllers of a management cluster (add-on installs,
// repositories) or of a workload cluster (package installs). They act on
// writes made through the API, before the write's response is sent, so a
// client never has to wait for them; with a reaction delay they act that
// long after the write instead, as real controllers do, and a new
// AddonRepository stays unreadable until they have.
class Controllers {
 public:
  // mode: "management", "workload" or "none".
  Controllers(Registry& registry, Store& store, std::string mode);
  ~Controllers();

  // After a successful API write. verb: create, update, patch, delete.
  // obj is the object as written (for delete: as it was before).
  void OnWrite(const std::string& verb, const ResourceType& t, const std::string& ns,
               const std::string& name, const Json& obj);
  // True when a read of this object must not see it yet.
  bool HideOnRead(const ResourceType& t, const std::string& ns, const std::string& name);
  // True while the object awaits its controller's delayed reaction (reads,
  // lists and watches do not see it meanwhile); HideOnRead also counts these.
  bool Pending(const ResourceType& t, const std::string& ns, const std::string& name);

  // Behaviour settings, changed through the control API:
  //   clusterAddonReady: "True" (default), "False", "Unknown", or "" for no Ready condition
  //   removeClusterAddons: false leaves ClusterAddons when their AddonInstall goes
  //   repositoryInstallReady: the Ready status of AddonRepositoryInstalls ("True")
  //   repositoryHiddenReads: reads of a new AddonRepository that report not-found (0)
  //   reactionDelayMs: how long after a write the controllers react to it (0)
  // The settings also report lastReactionUnixMs: the wall-clock time (ms since
  // the epoch) at which the controllers last changed an object, 0 before.
  Json Settings();
  Result<Json> Configure(const Json& changes);
  void ResetSettings();
  // Remembers the repository the default repository install is managed to point at.
  void LearnDefaults();

 private:
  void React(const std::string& verb, const ResourceType& t, const std::string& ns,
             const std::string& name, const Json& obj);
  // Runs the delayed reactions when they are due.
  void RunDelayed();
  void OnAddonInstall(const std::string& verb, const std::string& ns, const std::string& name,
                      const Json& obj);
  void SyncAddonInstall(const Json& install);
  void OnRepositoryInstall(const std::string& ns, const std::string& name, const Json& obj);
  void OnPackageInstallDeleted(const std::string& ns, const std::string& name, const Json& obj);
  void ApplyReadiness();
  TypePtr Type(const std::string& group, const std::string& plural);
  Json ReadyCondition(const std::string& status, const std::string& reason);

  Registry& registry_;
  Store& store_;
  std::string mode_;
  std::recursive_mutex mu_;
  Json settings_;
  Json managedDefaultRef_;  // addonRepositoryRef of the default repository install
  std::set<std::pair<std::string, std::string>> managedClusterAddons_;
  std::map<std::pair<std::string, std::string>, int> hiddenRepos_;
  std::set<std::pair<std::string, std::string>> pendingRepos_;
  int64_t lastReactionUnixMs_ = 0;

  // Reactions waiting for their time, run in order on one thread.
  std::mutex delayedMu_;
  std::condition_variable delayedCv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> delayed_;
  uint64_t generation_ = 0;  // a reset drops the reactions of before
  bool stopping_ = false;
  std::thread delayedThread_;
};

}  // namespace drel::emulator
