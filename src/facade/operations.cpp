// Reading operations and the repository and repository-install changes.

#include <algorithm>
#include <tuple>

#include "api/names.h"
#include "facade/drelctl.h"
#include "logging/log.h"
#include "util/file.h"
#include "util/yaml.h"

namespace drel::facade {

namespace {

// The name and namespace of the first AddonRepository document of a
// repository file, checked before anything is asked or sent.
struct RepositoryRef {
  std::string name;
  std::string ns;
};

// On success the name is not empty and the namespace equals api::PublicNamespace. Reading, parsing
// and content errors all return before the caller has asked its question.
util::Result<RepositoryRef> checkRepositoryFile(const std::string& path) {
  if (path.empty()) return util::Failf("ConfigFile cannot be empty");
  auto content = util::ReadFile(path);
  if (!content)
    return util::Fail(util::Wrapf(content.error(), "unable to read input file: {} ", path));
  auto docs = util::YAMLDocumentsToJSON(*content);
  if (!docs) {
    return util::Fail(util::Wrapf(docs.error(), "input file {} is not yaml formatted", path));
  }
  std::optional<util::Json> repo;
  // Null documents are skipped but still counted: if the first entry is null and the second is a
  // list, the error speaks of document 2.
  for (size_t i = 0; i < docs->size(); ++i) {
    const util::Json& doc = (*docs)[i];
    if (doc.is_null()) continue;
    if (!doc.is_object()) {
      return util::Fail(util::Wrapf(util::Errorf("document {} is not a mapping", i + 1),
                                    "input file {} is not yaml formatted", path));
    }
    // The loop goes on after a match, so a later document that is not a mapping still fails the
    // whole file. Once repo is set, further AddonRepository documents do not replace it.
    if (!repo && util::StringMember(doc, "kind") == "AddonRepository") repo = doc;
  }
  // Both fields start empty and stay so when the file has no AddonRepository document or its
  // metadata is not a mapping. Those cases therefore end in the Name error below, with no message
  // of their own.
  RepositoryRef ref;
  if (repo) {
    auto meta = repo->find("metadata");
    if (meta != repo->end() && meta->is_object()) {
      ref.name = util::StringMember(*meta, "name");
      ref.ns = util::StringMember(*meta, "namespace");
    }
  }
  if (ref.name.empty()) return util::Failf("the add-on repository Name cannot be empty");
  // A different namespace is refused, not replaced. As the name is tested first, a file with both
  // wrong reports only the name.
  if (ref.ns != api::PublicNamespace) {
    return util::Failf("the add-on repository Namespace can only be {}", api::PublicNamespace);
  }
  return ref;
}

// Sorts in place by the keys proj gives, compared byte-wise.
template <typename T, typename Proj>
void sortBy(std::vector<T>& items, Proj proj) {
  // The projections return std::tie tuples, which hold references into the two elements and copy
  // no strings. A projection must not tie a temporary, since the reference would dangle by the
  // time of the comparison. std::sort is not stable, so items with equal keys may come out in any
  // order.
  std::sort(items.begin(), items.end(), [&](const T& a, const T& b) { return proj(a) < proj(b); });
}

}  // namespace

// ---- Reading.

util::Result<std::vector<addons::InstalledAddonInfo>> Drelctl::GetInstalledAddons(
    const ListInstalledAddonOptions& o) {
  auto list = drelClient_->ListInstalledAddons(o);
  // The failed Result goes back as it is, which keeps the client's error unchanged; the list may
  // be dereferenced only past this point.
  if (!list) return list;
  // The add-on name is the only key, so entries that share a name have no fixed order among
  // themselves.
  sortBy(*list, [](const addons::InstalledAddonInfo& i) { return std::tie(i.AddonName); });
  return list;
}

util::Result<std::pair<api::ClusterAddon, std::optional<api::RawJSON>>>
Drelctl::DescribeInstalledAddon(const GetInstalledAddonOptions& o) {
  // The fields are matched by position. Reordering the strings in the add-on record would still
  // compile here but send the wrong values.
  return drelClient_->DescribeInstalledAddon(addons::DescribeInstalledAddonOptions{
      o.Name, o.ClusterName, o.Namespace, o.ExportConfigValues});
}

util::Result<std::vector<addons::AddonObjectInfo>> Drelctl::GetAddonObjects() {
  auto list = drelClient_->ListAddonObjects();
  if (!list) return list;
  // The namespace decides first: "zeta" in namespace "a" comes before "alpha" in namespace "b".
  sortBy(*list,
         [](const addons::AddonObjectInfo& i) { return std::tie(i.Namespace, i.AddonName); });
  return list;
}

util::Result<std::vector<addons::AvailableAddonInfo>> Drelctl::GetAvailableAddons(
    const GetAvailableAddonsOptions& o) {
  auto list = drelClient_->ListAvailableAddons(o);
  if (!list) return list;
  // Versions are compared as text like the other keys, so for the same release and add-on name
  // 1.10.0 is listed before 1.9.0.
  sortBy(*list, [](const addons::AvailableAddonInfo& i) {
    return std::tie(i.AddonReleaseName, i.AddonName, i.Version);
  });
  return list;
}

util::Result<std::pair<api::AddonRelease, std::string>> Drelctl::DescribeAvailableAddon(
    const GetAvailableAddonOptions& o) {
  return drelClient_->DescribeAvalAddon(o);
}

util::Result<api::AddonRepository> Drelctl::DescribeAddonRepo(
    const DescribeAddonRepositoryOptions& o) {
  return drelClient_->DescribeAddonRepository(o);
}

util::Result<std::vector<addons::AddonRepositoryInfo>> Drelctl::GetAddonRepositories() {
  auto list = drelClient_->ListAddonRepositories();
  if (!list) return list;
  sortBy(*list, [](const addons::AddonRepositoryInfo& i) { return std::tie(i.Namespace, i.Name); });
  return list;
}

util::Result<api::AddonRepositoryInstall> Drelctl::DescribeInstalledAddonRepo(
    const DescribeInstalledAddonRepoOptions& o) {
  return drelClient_->DescribeInstalledRepo(o);
}

util::Result<std::vector<addons::InstalledAddonRepoInfo>> Drelctl::GetInstalledAddonRepos() {
  auto list = drelClient_->ListInstalledAddonRepos();
  if (!list) return list;
  sortBy(*list,
         [](const addons::InstalledAddonRepoInfo& i) { return std::tie(i.Namespace, i.Name); });
  return list;
}

// ---- Repository and repository-install changes. They concern the management
// cluster as a whole and keep no audit file.

util::Status Drelctl::RegisterRepository(const RegisterRepositoryOptions& o) {
  // The checked name and namespace feed the question and the request, so the user confirms the
  // same values that are sent. SkipPrompt skips the question but not this check.
  auto ref = checkRepositoryFile(o.ConfigFile);
  if (!ref) return util::Fail(std::move(ref.error()));
  if (auto st = confirm(o.SkipPrompt,
                        fmt::format("Registering add-on repository '{}' under namespace '{}'. "
                                    "Are you sure?",
                                    ref->name, ref->ns));
      !st) {
    // A "no" comes back as the error "aborted", so the caller sees a failed operation and nothing
    // has been sent.
    return st;
  }
  // The file goes down as a path, not as the content parsed above.
  if (auto st = drelClient_->RegisterAddonRepository(
          addons::RegisterRepositoryOptions{ref->name, ref->ns, o.ConfigFile});
      !st) {
    return st;
  }
  logging::Infof("The add-on repository '{}' is registered\n", ref->name);
  return {};
}

util::Status Drelctl::DeleteAddonRepository(const DeleteAddonRepoOptions& o) {
  // The name is shown as given; nothing looks it up before the question, so any complaint from the
  // client about it comes after the answer.
  if (auto st = confirm(o.SkipPrompt,
                        fmt::format("Deleting the add-on repository '{}'. Are you sure?", o.Name));
      !st) {
    return st;
  }
  if (auto st = drelClient_->DeleteAddonRepository(addons::DeleteAddonRepositoryOptions{o.Name});
      !st) {
    return st;
  }
  logging::Infof("AddonRepository '{}' has been deleted\n", o.Name);
  return {};
}

util::Status Drelctl::ResetInstallRepo(const ResetInstallRepoOptions& o) {
  if (auto st = confirm(o.SkipPrompt, fmt::format("Resetting installed add-on repository '{}' for "
                                                  "all OSTRA Clusters. Are you sure?",
                                                  o.Name));
      !st) {
    return st;
  }
  if (auto st = drelClient_->ResetRepositoryInstall(addons::ResetRepositoryInstallOptions{o.Name});
      !st) {
    return st;
  }
  // Logged once the client call succeeds. The wording says the reset is under way, not that it has
  // finished on the clusters.
  logging::Infof("AddonRepositoryInstall '{}' is being reset \n", o.Name);
  return {};
}

util::Status Drelctl::UpdateRepoInstall(const UpdateInstallRepoOptions& o) {
  if (auto st = confirm(o.SkipPrompt, fmt::format("Updating installed add-on repository '{}' for "
                                                  "all OSTRA Clusters. Are you sure?",
                                                  o.Name));
      !st) {
    return st;
  }
  // The question above names only the install being changed; RepositoryName first appears here, in
  // the request.
  if (auto st = drelClient_->UpdateRepositoryInstall(
          addons::UpdateRepositoryInstallOptions{o.Name, o.RepositoryName});
      !st) {
    return st;
  }
  logging::Infof("AddonRepositoryInstall '{}' is being updated \n", o.Name);
  return {};
}

}  // namespace drel::facade
