// Repository installs: list, get, re-point and reset.

#include "addons/drel_client.h"
#include "addons/lost_answer.h"
#include "addons/status.h"
#include "logging/log.h"

namespace drel::addons {

namespace {
// A repository install holds what an update of it sent.
bool sameRepositoryInstall(const api::AddonRepositoryInstall& sent,
                           const api::AddonRepositoryInstall& now) {
  // Annotations are compared as well as the spec because a reset changes nothing but an
  // annotation; with the spec alone, an install that was never reset would look the same as the
  // one sent. Labels and other metadata do not take part.
  return now.spec == sent.spec && now.metadata.annotations == sent.metadata.annotations;
}
}  // namespace

util::Result<std::vector<InstalledAddonRepoInfo>> DrelClient::ListInstalledAddonRepos() {
  auto c = getClusterClient();
  if (!c) return util::Fail(util::Wrap(c.error(), "when listing addon repository installs"));
  return GetInstalledAddonRepoObjects(**c, PublicListOptions());
}

util::Result<std::vector<InstalledAddonRepoInfo>> DrelClient::GetInstalledAddonRepoObjects(
    kube::Client& c, const kube::ListOptions& listOptions) {
  api::AddonRepositoryInstallList list;
  if (auto st = c.ListResources(list, listOptions); !st) {
    return util::Fail(
        util::Wrap(st.error(), "unable to get the list of installed AddonRepositories"));
  }
  std::vector<InstalledAddonRepoInfo> rows;
  rows.reserve(list.items.size());
  for (const auto& install : list.items) {
    // Ready is the text of the Ready condition rather than a boolean, and an install without that
    // condition still gets a row.
    rows.push_back(InstalledAddonRepoInfo{.Name = install.metadata.name,
                                          .Namespace = install.metadata.namespace_,
                                          .AddonRepoName = install.spec.addonRepositoryRef.name,
                                          .Ready = GetRepositoryInstallStatus(install)});
  }
  return rows;
}

util::Result<api::AddonRepositoryInstall> DrelClient::DescribeInstalledRepo(
    const DescribeInstalledRepoOptions& o) {
  auto c = getClusterClient();
  if (!c) {
    return util::Fail(util::Wrap(
        c.error(), "unable to get cluster client while getting the installed addon repository"));
  }
  return DescribeInstalledRepoWithClient(**c, o.Name);
}

// Reads the install from the public namespace. Update and reset both start from this record, alter
// a few fields and send the whole of it back, so everything they do not touch goes back as it was
// read.
util::Result<api::AddonRepositoryInstall> DrelClient::DescribeInstalledRepoWithClient(
    kube::Client& c, const std::string& name) {
  api::AddonRepositoryInstall install;
  if (auto st = c.GetResource(install, name, std::string(api::PublicNamespace)); !st) {
    return util::Fail(
        util::Wrapf(st.error(), "when getting defaultAddonRepositoryInstall with name {}", name));
  }
  return install;
}

util::Status DrelClient::UpdateRepositoryInstall(const UpdateRepositoryInstallOptions& o) {
  auto c = getClusterClient();
  if (!c) {
    return util::Fail(util::Wrapf(
        c.error(), "unable to get cluster client while updating add-on repository install {}",
        o.Name));
  }
  return UpdateRepositoryInstallWithClient(**c, o.Name, o.RepositoryName);
}

util::Status DrelClient::UpdateRepositoryInstallWithClient(kube::Client& c, const std::string& name,
                                                           const std::string& repositoryName) {
  logging::V(9).Infof("Checking AddonRepository {} exists\n", repositoryName);
  // The target repository is read before the install, so a mistyped repository name ends the call
  // with the install unchanged.
  auto repo = DescribeAddonRepositoryWithClient(c, repositoryName);
  if (!repo) {
    return util::Fail(
        util::Wrapf(repo.error(), "the add-on repository {} doesn't exist", repositoryName));
  }
  auto install = DescribeInstalledRepoWithClient(c, name);
  if (!install) {
    return util::Fail(
        util::Wrapf(install.error(), "when getting the installed add-on repository {}", name));
  }
  // Only the default install is marked, and it is the presence of the key that counts:
  // ResetRepositoryInstallWithClient looks for the key and ignores the value, so an empty one is
  // enough. Repeating the update just sets the same key again.
  if (CheckDefaultAddonRepository(*install)) {
    install->metadata.annotations[std::string(api::SkipManagedAddonRepositoryUpdateAnnotation)] =
        "";
  }
  // Name and namespace both come from the repository just read, so the reference points at an
  // object that existed a moment ago.
  install->spec.addonRepositoryRef.name = repo->metadata.name;
  install->spec.addonRepositoryRef.namespace_ = repo->metadata.namespace_;
  return UpdateLookingUpLostAnswer(c, *install, sameRepositoryInstall);
}

util::Status DrelClient::ResetRepositoryInstall(const ResetRepositoryInstallOptions& o) {
  auto c = getClusterClient();
  if (!c) {
    return util::Fail(util::Wrapf(
        c.error(), "unable to get cluster client while resetting AddonRepositoryInstall {}",
        o.Name));
  }
  return ResetRepositoryInstallWithClient(**c, o.Name);
}

// Undoes the mark that an update leaves on the default install by removing its annotation. The
// spec is sent back as read, so this call does not itself change which repository the install
// refers to.
util::Status DrelClient::ResetRepositoryInstallWithClient(kube::Client& c,
                                                          const std::string& name) {
  auto install = DescribeInstalledRepoWithClient(c, name);
  if (!install) {
    return util::Fail(
        util::Wrapf(install.error(), "when getting the AddonRepositoryInstall {}", name));
  }
  // Other installs never get the annotation from an update here, so they are refused before the
  // annotations are looked at.
  if (!CheckDefaultAddonRepository(*install)) {
    return util::Failf(
        "the AddonRepositoryInstall {} is not for standard packages. Reset is not supported", name);
  }
  auto& annotations = install->metadata.annotations;
  // The erase returns how many entries it removed. Zero means the mark was not there, so the call
  // ends with an error and no update is sent; a second reset in a row ends this way if nothing set
  // the mark again.
  if (annotations.erase(std::string(api::SkipManagedAddonRepositoryUpdateAnnotation)) == 0) {
    return util::Failf("the AddonRepositoryInstall {} has been default settings. Reset is no need",
                       name);
  }
  return UpdateLookingUpLostAnswer(c, *install, sameRepositoryInstall);
}

}  // namespace drel::addons
