#pragma once

// What install create finds under the names it writes: a leftover of an
// earlier run to take over, its own finished work (a lost answer, an
// interrupted run), or an add-on that is installed or being deleted, which is
// refused with the command that deals with it.

#include <string>

#include "addons/types.h"
#include "api/api.h"
#include "kube/client.h"
#include "util/error.h"

namespace drel::addons {

// The remedies named when create finds the add-on in another state.
util::Error AlreadyInstalledError(util::Error cause, const std::string& addonName,
                                  const std::string& clusterName, const std::string& installName);
util::Error BeingDeletedError(util::Error cause, const std::string& addonName,
                              const std::string& clusterName);

// Whether two configuration values are the same JSON value (the text may
// differ in spacing and key order).
bool SameValues(const std::optional<api::RawJSON>& a, const std::optional<api::RawJSON>& b);

// The AddonConfig `wanted` could not be created (`failure`: its name is
// taken, or the answer was lost). Reads what is there once and decides:
// - nothing there: `failure`, the create did not land;
// - our own AddonConfig with the values wanted, whether or not the
//   AddonInstall `install` that would use it was made too: success;
// - used by another AddonInstall, or by one that is not `install`: `failure`
//   wrapped with the remedy (install update);
// - an add-on being deleted (the AddonConfig or the AddonInstall marked for
//   deletion, or a ClusterAddon without its AddonInstall): the remedy
//   install delete;
// - a leftover that nothing uses: brought to the values wanted, success.
util::Status AdoptAddonConfig(kube::Client& c, const CreateAddonInstallOptions& o,
                              const api::AddonConfig& wanted, const api::AddonInstall& install,
                              util::Error failure);

// The AddonInstall `wanted` could not be created (`failure`). Success when
// the one there is exactly `wanted`; otherwise `failure`, wrapped with the
// remedy when an AddonInstall of that name is there.
util::Status AdoptAddonInstall(kube::Client& c, const CreateAddonInstallOptions& o,
                               const api::AddonInstall& wanted, util::Error failure);

}  // namespace drel::addons
