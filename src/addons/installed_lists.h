#pragma once

// The AddonInstall and Addon facts that the rows of the installed add-on list
// need, read with one list per namespace where that costs fewer requests than
// one read per row. Only the facts are kept, not the listed objects.

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/api.h"
#include "kube/client.h"

namespace drel::addons {

// A namespace's objects are listed when its rows would read at least this
// many of them one by one; below that the reads cost no more requests and
// carry only what the rows need.
inline constexpr size_t kListFromReads = 3;

// What a list says of one object a row refers to.
template <typename T>
struct ListedFact {
  bool listed = false;     // false: the object is to be read on its own
  std::optional<T> value;  // listed, but absent: not in the list
};

// What a row of the installed add-on list needs of its ClusterAddon, kept
// small: thousands of them are held while the rows' other objects are listed.
struct ClusterAddonRow {
  struct Ref {
    std::string name, namespace_;
  };
  std::string name, namespace_, clusterName, addonName;
  bool paused = false;
  // Readiness reads no more than whether there are conditions and the status
  // of the first one of type "Ready".
  bool hasConditions = false;
  std::optional<std::string> readyStatus;
  std::optional<Ref> activeAddonInstall;
  std::optional<std::string> releaseName;

  static ClusterAddonRow From(api::ClusterAddon&& clusterAddon);
  // A ClusterAddon with the fields the row reads, for the operations that
  // take one.
  api::ClusterAddon ToClusterAddon() const;
};

class InstalledRowLists {
 public:
  // Lists what the rows (ClusterAddons of clusterName) refer to. A list that
  // fails (a user allowed to get but not to list, say) leaves its rows to the
  // per-row reads; nothing here fails.
  static InstalledRowLists Read(kube::Client& c, const std::vector<ClusterAddonRow>& rows,
                                const std::string& clusterName);

  // Whether the row's active AddonInstall selects exactly the row's cluster.
  // Not listed when the row names no active install or its namespace was not
  // listed.
  ListedFact<bool> SelectsCluster(const ClusterAddonRow& row) const;

  // The internal marker ("true" or "false") of the add-on from the list of
  // the public namespace.
  ListedFact<std::string> Internal(const std::string& addonName) const;

 private:
  // The namespace a row's active install lives in, as a read of it resolves
  // it (the current namespace when the reference names none).
  std::optional<std::string> installNamespace(const ClusterAddonRow::Ref& ref) const;

  std::optional<std::string> currentNamespace_;
  // By namespace, then by name: whether the install selects the cluster.
  std::map<std::string, std::unordered_map<std::string, bool>> installs_;
  // By add-on name: the internal marker; absent when not listed.
  std::optional<std::unordered_map<std::string, std::string>> internal_;
};

}  // namespace drel::addons
