// Names for completion, read from the management cluster of the active
// context. A shell waits for them while the user waits for Tab, so the read
// is bounded: one client with a single reachability attempt, one list, and a
// hard limit after which the names are given up.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <source_location>
#include <thread>

#include "addons/status.h"
#include "api/addons.h"
#include "api/cluster.h"
#include "api/core.h"
#include "api/names.h"
#include "commands/completion.h"
#include "config/client_config.h"
#include "kube/client.h"
#include "kube/client_factory.h"
#include "kube/exec_credential.h"
#include "kube/log.h"

namespace drel::commands {

using cli::Candidate;
using Kind = NameQuery::Kind;
using Names = util::Result<std::vector<Candidate>>;

namespace {

std::atomic<bool> abandoned{false};

template <typename L>
util::Result<L> listOf(kube::Client& c, const std::string& ns) {
  L list;
  if (auto st = c.ListResources(list, {.Namespace = ns, .LabelSelector = "", .FieldSelector = ""});
      !st) {
    return util::Fail(std::move(st.error()));
  }
  return list;
}

Names namesOn(kube::Client& c, const NameQuery& q) {
  const std::string publicNs(api::PublicNamespace);
  std::vector<Candidate> out;
  switch (q.kind) {
    case Kind::kInstalledAddons:
    case Kind::kClusters: {
      std::string ns = q.ns;
      if (auto st = c.SetNamespace(ns); !st) return util::Fail(std::move(st.error()));
      if (q.kind == Kind::kClusters) {
        auto list = listOf<api::ClusterList>(c, ns);
        if (!list) return util::Fail(std::move(list.error()));
        for (const auto& i : list->items) out.push_back({i.metadata.name, ""});
        if (out.empty() && q.ns.empty()) {
          // --cluster-name typed before -n, and none in the context's
          // namespace: the clusters of every namespace, each with the
          // namespace that -n must then name. A user who may not list
          // across namespaces gets none.
          auto all = listOf<api::ClusterList>(c, "");
          if (!all) return out;
          for (const auto& i : all->items) {
            out.push_back({i.metadata.name, i.metadata.namespace_});
          }
        }
        return out;
      }
      auto list = listOf<api::ClusterAddonList>(c, ns);
      if (!list) return util::Fail(std::move(list.error()));
      // Delete and update refuse an add-on whose AddonInstall serves more
      // than its one cluster (as internal add-ons' broad installs do).
      std::map<std::string, api::AddonInstall> installs;
      if (q.changeableOnly) {
        auto all = listOf<api::AddonInstallList>(c, ns);
        if (!all) return util::Fail(std::move(all.error()));
        for (auto& i : all->items) installs.emplace(i.metadata.name, std::move(i));
      }
      for (const auto& i : list->items) {
        if (!q.clusterName.empty() && i.spec.clusterName != q.clusterName) continue;
        if (q.changeableOnly) {
          const auto& active = i.status.activeAddonInstall;
          if (!active || (!active->namespace_.empty() && active->namespace_ != ns)) continue;
          auto it = installs.find(active->name);
          if (it == installs.end() ||
              !addons::CheckAddonInstallSelectors(it->second.spec.clusters, i.spec.clusterName)) {
            continue;
          }
        }
        out.push_back({i.spec.addonRef.name, ""});
      }
      return out;
    }
    case Kind::kAddons: {
      auto list = listOf<api::AddonList>(c, publicNs);
      if (!list) return util::Fail(std::move(list.error()));
      for (const auto& i : list->items) out.push_back({i.metadata.name, i.spec.description});
      return out;
    }
    case Kind::kReleases:
    case Kind::kVersions: {
      auto list = listOf<api::AddonReleaseList>(c, publicNs);
      if (!list) return util::Fail(std::move(list.error()));
      for (const auto& i : list->items) {
        if (!q.addonName.empty() && i.spec.addonRef.name != q.addonName) continue;
        if (q.kind == Kind::kVersions) {
          out.push_back({i.spec.version, i.metadata.name});
        } else {
          out.push_back({i.metadata.name, i.spec.addonRef.name + " " + i.spec.version});
        }
      }
      return out;
    }
    case Kind::kRepositories: {
      auto list = listOf<api::AddonRepositoryList>(c, publicNs);
      if (!list) return util::Fail(std::move(list.error()));
      for (const auto& i : list->items) out.push_back({i.metadata.name, ""});
      return out;
    }
    case Kind::kNamespaces: {
      auto list = listOf<api::NamespaceList>(c, "");
      if (!list) return util::Fail(std::move(list.error()));
      for (const auto& i : list->items) out.push_back({i.metadata.name, ""});
      return out;
    }
    case Kind::kRepositoryInstalls: {
      auto list = listOf<api::AddonRepositoryInstallList>(c, publicNs);
      if (!list) return util::Fail(std::move(list.error()));
      for (const auto& i : list->items) out.push_back({i.metadata.name, ""});
      return out;
    }
  }
  return out;
}

Names readNames(const NameQuery& q) {
  // No active context: no cluster to ask, so no names (flags still complete).
  auto cluster = config::GetActiveCluster();
  if (!cluster) return std::vector<Candidate>{};
  kube::Options o;
  // One attempt to reach the server: completion cannot wait for retries.
  o.GetClientInterval = std::chrono::seconds(1);
  o.GetClientTimeout = std::chrono::milliseconds(1);
  auto c = kube::NewClient(cluster->kubeconfig, cluster->kubeContext, o);
  if (!c) return util::Fail(std::move(c.error()));
  return namesOn(**c, q);
}

}  // namespace

Names LookupNames(const NameQuery& q, std::chrono::milliseconds limit) {
  // Nothing may reach the terminal or wait for input while the shell
  // completes: credential plugins get no terminal to prompt on, and the
  // client's messages go nowhere.
  if (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
  }
  kube::SetLogSink([](int, std::string_view, const std::source_location&) {});
  kube::IsolateCredentialPlugins();
  auto task = std::make_shared<std::packaged_task<Names()>>([q] { return readNames(q); });
  std::future<Names> result = task->get_future();
  std::thread worker([task] { (*task)(); });
  if (result.wait_for(limit) != std::future_status::ready) {
    // A plugin still running (waiting on a login, say) ends with the lookup.
    kube::EndCredentialPlugins();
    worker.detach();
    abandoned = true;
    return util::Failf("no answer from the cluster within {} ms", limit.count());
  }
  // The answer is in, but the thread still tears down what it used (the TLS
  // library's per-thread state among it): the process may only exit after.
  worker.join();
  return result.get();
}

NameLookup DefaultNameLookup() {
  return [](const NameQuery& q) {
    return LookupNames(q, std::chrono::duration_cast<std::chrono::milliseconds>(kCompletionLimit));
  };
}

bool NameLookupAbandoned() { return abandoned; }

}  // namespace drel::commands
