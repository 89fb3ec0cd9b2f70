#pragma once

// Completion of the addon command tree: which positional argument or flag
// value completes to which live names, and the lookup that reads them from
// the management cluster of the active context.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/completion.h"
#include "util/error.h"

namespace drel::commands {

// One read of names for completion.
struct NameQuery {
  enum class Kind {
    kInstalledAddons,     // add-ons installed on clusterName ("" = any) in ns
    kAddons,              // add-ons of the catalogue
    kReleases,            // release names (of addonName when not "")
    kVersions,            // release versions (of addonName when not "")
    kClusters,            // clusters of ns
    kRepositories,        // add-on repositories
    kRepositoryInstalls,  // repository installs
    kNamespaces,          // namespaces of the management cluster
  };
  Kind kind = Kind::kAddons;
  std::string ns{};  // "" = the current namespace of the kubeconfig context
  std::string clusterName{};
  std::string addonName{};
  // kInstalledAddons: only add-ons that install delete and install update
  // accept (their AddonInstall selects this one cluster).
  bool changeableOnly = false;
};

// Reads names; tests replace it.
using NameLookup = std::function<util::Result<std::vector<cli::Candidate>>(const NameQuery&)>;

// Completion never waits longer than this for the cluster.
inline constexpr std::chrono::seconds kCompletionLimit{2};

// The lookup on the management cluster of the active context: one client,
// one list request (two for changeable add-ons), no prompt (standard input is
// closed for it), no log or audit file, no product configuration read. It
// gives up after limit. Without an active context there is no cluster to
// ask and no names; a cluster that cannot answer is an error.
util::Result<std::vector<cli::Candidate>> LookupNames(const NameQuery& q,
                                                      std::chrono::milliseconds limit);
NameLookup DefaultNameLookup();

// True when a lookup was given up while still running; the process must then
// end without running destructors (the lookup's thread still holds the client).
bool NameLookupAbandoned();

// Registers the completion functions on the groups and leaves under root.
void RegisterCompletions(cli::Command& root, NameLookup lookup);

}  // namespace drel::commands
