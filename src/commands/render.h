#pragma once

// Rendering of the lists the list commands print: a text table (the default),
// a list table, JSON or YAML.

#include <ostream>
#include <string>
#include <vector>

#include "addons/types.h"
#include "util/json.h"

namespace drel::commands {

// `install list` and `available list` without a name: internal items hidden
// unless showInternal, which also adds the INTERNAL column. They return the
// number of items shown.
std::size_t renderInstallAddons(std::ostream& out,
                                const std::vector<addons::InstalledAddonInfo>& items,
                                bool showInternal, const std::string& output);
std::size_t renderAddonObjects(std::ostream& out, const std::vector<addons::AddonObjectInfo>& items,
                               bool showInternal, const std::string& output);

// The direct renderers: no filtering, no INTERNAL column.
// `available list NAME`.
void renderAvailableAddons(std::ostream& out, const std::vector<addons::AvailableAddonInfo>& items,
                           const std::string& output);
// `available-releases list`.
void renderAvailableReleases(std::ostream& out,
                             const std::vector<addons::AvailableAddonInfo>& items,
                             const std::string& output);
void renderAddonRepositories(std::ostream& out,
                             const std::vector<addons::AddonRepositoryInfo>& items,
                             const std::string& output);
void renderInstalledAddonRepos(std::ostream& out,
                               const std::vector<addons::InstalledAddonRepoInfo>& items,
                               const std::string& output);

// The PACKAGE cell: "name/version", or "" when the package name is empty.
std::string packageCell(const addons::AvailableAddonInfo& info);

}  // namespace drel::commands
