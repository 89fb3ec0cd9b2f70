#include "commands/options.h"

namespace drel::commands {

namespace {

// The leaf's work is not wired yet: it fails clearly instead of pretending.
template <typename Options>
Handler<Options> NotImplemented(const char* path) {
  return [path](cli::Command&, const Options&) -> util::Status {
    return util::Failf("{} is not implemented yet", path);
  };
}

}  // namespace

Handlers DefaultHandlers() {
  Handlers h;
  h.listRepo = NotImplemented<RepositoryListOptions>("repository list");
  h.getRepo = NotImplemented<RepositoryGetOptions>("repository get");
  h.registerRepo = NotImplemented<RepositoryRegisterOptions>("repository register");
  h.deleteAddonRepo = NotImplemented<RepositoryDeleteOptions>("repository delete");
  h.listInstallRepo = NotImplemented<RepositoryInstallListOptions>("repository-install list");
  h.getInstallRepo = NotImplemented<RepositoryInstallGetOptions>("repository-install get");
  h.updateRepoInstall = NotImplemented<RepositoryInstallUpdateOptions>("repository-install update");
  h.resetRepoInstall = NotImplemented<RepositoryInstallResetOptions>("repository-install reset");
  h.listAvalAddons = NotImplemented<AvailableListOptions>("available list");
  h.getAvailAddon = NotImplemented<AvailableGetOptions>("available get");
  h.getAddon = NotImplemented<InstallGetOptions>("install get");
  h.listAddons = NotImplemented<InstallListOptions>("install list");
  h.deleteAddon = NotImplemented<InstallDeleteOptions>("install delete");
  h.installAddon = NotImplemented<InstallCreateOptions>("install create");
  h.updateAddon = NotImplemented<InstallUpdateOptions>("install update");
  h.migrateAddon = NotImplemented<InstallMigrateOptions>("install migrate");
  h.listAvalReleases = NotImplemented<AvailableReleasesListOptions>("available-releases list");
  h.getAvailRelease = NotImplemented<AvailableReleasesGetOptions>("available-releases get");
  return h;
}

}  // namespace drel::commands
