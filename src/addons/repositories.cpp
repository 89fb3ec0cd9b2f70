// Add-on repositories: register from a file, list, get and delete.

#include <chrono>

#include "addons/drel_client.h"
#include "addons/status.h"
#include "kube/api_errors.h"
#include "kube/progress.h"
#include "logging/log.h"
#include "util/file.h"
#include "util/yaml.h"

namespace drel::addons {
namespace {

// Waits for a repository to appear or go: a read at once, then every 10 s for
// at most 300 s.
const kube::PollOptions kRepositoryWait{std::chrono::seconds(10), std::chrono::seconds(300)};

AddonRepositoryInfo repositoryInfo(const api::AddonRepository& r) {
  return AddonRepositoryInfo{.Name = r.metadata.name,
                             .Namespace = r.metadata.namespace_,
                             .Version = r.spec.version,
                             .URL = r.spec.fetch.stowboxBundle.imageURL};
}

// The first document of kind AddonRepository in the file's content: the one
// the caller checked, read the same way. Keys the record does not model are
// dropped, so they never reach the cluster.
util::Result<api::AddonRepository> decodeAddonRepository(std::string_view content,
                                                         const std::string& path) {
  auto docs = util::YAMLDocumentsToJSON(content);
  if (!docs) return util::Fail(std::move(docs.error()));
  for (const util::Json& doc : *docs) {
    auto kind = doc.is_object() ? doc.find("kind") : doc.end();
    // A document that is not an object, or has no kind, yields the end iterator, and testing that
    // first keeps *kind from being read through it. With a ConfigMap followed by two
    // AddonRepository documents, the second document is used and the third is never looked at.
    if (kind == doc.end() || *kind != "AddonRepository") continue;
    auto repo = api::AddonRepository::FromJSON(doc);
    // A document of the right kind that cannot be decoded ends the search with its error; later
    // documents are not tried.
    if (!repo) return repo;
    return api::AddonRepository::FromJSON(api::Printable(*repo));
  }
  return util::Failf("no document of kind AddonRepository in the file {}", path);
}

}  // namespace

util::Status DrelClient::RegisterAddonRepository(const RegisterRepositoryOptions& o) {
  auto c = getClusterClient();
  if (!c) {
    return util::Fail(
        util::Wrapf(c.error(),
                    "unable to get cluster client while registering add-on repository {} under "
                    "namespace {}",
                    o.Name, o.Namespace));
  }
  return RegisterAddonRepositoryWithClusterClient(**c, o.Name, o.Namespace, o.ConfigFile);
}

// Reads the file, creates the repository in it and then waits until it can be read back, so a
// successful create alone is not yet success. The file is read and decoded before the cluster is
// touched, so a bad file changes nothing there.
util::Status DrelClient::RegisterAddonRepositoryWithClusterClient(kube::Client& c,
                                                                  const std::string& name,
                                                                  const std::string& ns,
                                                                  const std::string& configFile) {
  auto content = util::ReadFile(configFile);
  if (!content) {
    return util::Fail(
        util::Wrap(util::Wrapf(content.error(), "error while reading input file {} : ", configFile),
                   "unable to get add-on repository configuration"));
  }
  auto repo = decodeAddonRepository(*content, configFile);
  if (!repo) return util::Fail(std::move(repo.error()));

  // Keeps the record as decoded from the file, because *repo itself is handed to the create call
  // and the comparison below must be against what was asked for.
  const api::AddonRepository wanted = *repo;
  if (auto st = c.CreateResource(*repo, name, ns); !st) {
    // A lost answer, or an earlier run whose answer was lost: a repository
    // that is exactly this one counts as registered.
    api::AddonRepository there;
    // The error kind is tested first, so other failures cost no extra read, and the later tests
    // rely on the read having filled there. A repository already being deleted does not count,
    // since it is about to vanish. Running the same file twice therefore succeeds, while a second
    // run with a changed version or URL differs in spec and reports the create error.
    if ((util::IsAlreadyExists(st.error()) || kube::IsNoAnswer(st.error())) &&
        c.GetResource(there, wanted.metadata.name, wanted.metadata.namespace_) &&
        there.metadata.deletionTimestamp.empty() && there.spec == wanted.spec) {
      return {};
    }
    return util::Fail(util::Wrapf(st.error(), "failed to register the add-on repository {}",
                                  wanted.metadata.name));
  }

  api::AddonRepository created;
  kube::WaitLabel label("Waiting for AddonRepository " + name);
  // Here created is only the target of the read; success depends on the repository being found
  // before the wait runs out, not on its contents.
  if (auto st = c.GetResource(created, name, ns, nullptr, kRepositoryWait); !st) {
    return util::Fail(util::Wrapf(
        st.error(), "unable to get the AddonRepository {} under namespace {}", name, ns));
  }
  return {};
}

util::Result<std::vector<AddonRepositoryInfo>> DrelClient::ListAddonRepositories() {
  auto c = getClusterClient();
  if (!c) return util::Fail(util::Wrap(c.error(), "when listing addon repositories"));
  return GetAddonRepositoryObjects(**c, PublicListOptions());
}

util::Result<std::vector<AddonRepositoryInfo>> DrelClient::GetAddonRepositoryObjects(
    kube::Client& c, const kube::ListOptions& listOptions) {
  api::AddonRepositoryList list;
  if (auto st = c.ListResources(list, listOptions); !st) {
    return util::Fail(util::Wrap(st.error(), "unable to get list of AddonRepositories"));
  }
  std::vector<AddonRepositoryInfo> rows;
  rows.reserve(list.items.size());
  for (const auto& r : list.items) rows.push_back(repositoryInfo(r));
  return rows;
}

util::Result<api::AddonRepository> DrelClient::DescribeAddonRepository(
    const DescribeAddonRepositoryOptions& o) {
  auto c = getClusterClient();
  if (!c) {
    return util::Fail(util::Wrapf(c.error(), "when getting addonRepository with name {}", o.Name));
  }
  return DescribeAddonRepositoryWithClient(**c, o.Name);
}

// The namespace is fixed to the public one, so the name alone selects the repository.
// UpdateRepositoryInstallWithClient also relies on this to prove that its target exists before
// changing anything.
util::Result<api::AddonRepository> DrelClient::DescribeAddonRepositoryWithClient(
    kube::Client& c, const std::string& name) {
  api::AddonRepository repo;
  if (auto st = c.GetResource(repo, name, std::string(api::PublicNamespace)); !st) {
    return util::Fail(util::Wrapf(st.error(), "unable to get AddonRepository with name {}", name));
  }
  return repo;
}

util::Status DrelClient::DeleteAddonRepository(const DeleteAddonRepositoryOptions& o) {
  auto c = getClusterClient();
  if (!c) {
    return util::Fail(util::Wrapf(
        c.error(), "unable to get cluster client while deleting AddonRepository {}", o.Name));
  }
  return DeleteAddonRepositoryWithClient(**c, o.Name);
}

// Sends the delete and then waits for the repository to disappear, so success means it is gone and
// not merely that the request was accepted. The record carries just a name and namespace, which
// identify the object to remove.
util::Status DrelClient::DeleteAddonRepositoryWithClient(kube::Client& c, const std::string& name) {
  logging::V(9).Infof("Deleting AddonRepository {}", name);
  const std::string ns(api::PublicNamespace);
  api::AddonRepository repo;
  repo.metadata.name = name;
  repo.metadata.namespace_ = ns;
  if (auto st = c.DeleteResource(repo); !st) {
    // The answer was lost: a repository that is gone or going was deleted.
    api::AddonRepository there;
    // The cluster is asked again only when no answer came; otherwise now is simply the delete's
    // own error. After a lost answer, a repository that is not found, or is found with a deletion
    // timestamp, counts as deleted and control goes on to the wait. One found without a timestamp,
    // or a lookup failing in another way, does not.
    util::Status now = kube::IsNoAnswer(st.error()) ? c.GetResource(there, name, ns) : st;
    bool deleted = now ? !there.metadata.deletionTimestamp.empty() : util::IsNotFound(now.error());
    // Both tests are needed. If the delete itself is answered with not found, deleted is true, yet
    // the first test still makes it a failure, so deleting an unknown name is reported to the
    // caller.
    if (!kube::IsNoAnswer(st.error()) || !deleted) {
      return util::Fail(util::Wrapf(
          st.error(), "failed to delete AddonRepository {} under namespace {}", name, ns));
    }
  }
  logging::Infof("Waiting for deleting AddonRepository {} under namespace {}", name, ns);
  kube::WaitLabel label("Waiting for AddonRepository " + name + " to be deleted");
  // The wait also runs after a lost answer, because a repository with a deletion timestamp may
  // still exist for a while.
  if (auto st = c.WaitForResourceDeletion(repo, name, ns, nullptr, kRepositoryWait); !st) {
    logging::Infof("Failed to delete AddonRepository {} under namespace {}", name, ns);
    return st;
  }
  return {};
}

}  // namespace drel::addons
