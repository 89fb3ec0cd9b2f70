#pragma once

// The cluster client: one object through which every read and write of a
// cluster's Kubernetes API passes.
//
// How the add-on operations get a client:
//
//   std::unique_ptr<kube::ClusterClientFactory> f = kube::NewClusterClientFactory();
//   // A kubeconfig file and context ("" = the file's current context):
//   kube::Options o{.GetClientInterval = std::chrono::seconds(1),
//                   .GetClientTimeout = std::chrono::seconds(3)};
//   util::Result<std::unique_ptr<kube::Client>> c = f->NewClient(path, context, o);
//   // Kubeconfig bytes read from a cluster (a workload cluster's Secret):
//   // inline credentials only; exec, auth-provider and file paths are refused.
//   auto w = f->NewClientFromKubeconfigBytes(bytes, /*context=*/"", o);
//
// Tests of the add-on operations implement ClusterClientFactory and return a
// Client subclass that implements the raw operations (Get, List, Create,
// Update, Delete, Patch) in memory; the typed operations below run unchanged
// on top of them.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "api/cluster.h"
#include "api/names.h"
#include "api/packaging.h"
#include "api/raw_json.h"
#include "api/registry.h"
#include "api/scheme.h"
#include "kube/api_errors.h"
#include "kube/clock.h"
#include "kube/list_stream.h"
#include "kube/log.h"
#include "kube/poller.h"
#include "kube/transport.h"
#include "util/error.h"
#include "util/json.h"
#include "util/strings.h"

namespace drel::kube {

// Construction options; zero durations and empty pointers take the defaults.
struct Options {
  std::shared_ptr<Poller> poller;                      // default: NewPoller(*clock)
  std::shared_ptr<TransportFactory> transportFactory;  // default: NewCurlTransportFactory()
  Clock* clock =
      nullptr;  // time for the rate limiter and the default poller; default SystemClock()
  Duration GetClientInterval{};  // 10 s: pause between attempts to reach the server
  Duration GetClientTimeout{};   // 300 s: limit for reaching the server
  Duration OperationTimeout{};   // 1800 s: default limit of long waits (secret reads)
  // The kinds the client may send (must outlive the client); default api::DefaultScheme().
  const api::Scheme* scheme = nullptr;
};

inline constexpr std::chrono::seconds kDefaultGetClientInterval{10};
inline constexpr std::chrono::seconds kDefaultGetClientTimeout{300};
inline constexpr std::chrono::seconds kDefaultOperationTimeout{1800};
inline constexpr double kClientQPS = 200;
inline constexpr int kClientBurst = 200;

// Selection of a list: the namespace (empty: every namespace the credentials
// can see) and label / field selectors in Kubernetes syntax.
struct ListOptions {
  std::string Namespace;
  std::string LabelSelector;  // e.g. "a=b,c!=d"
  std::string FieldSelector;  // e.g. "metadata.name=x"
};

// Whether a name can travel as a path segment. A get, update, delete or
// patch of a name that cannot (empty, "." or "..", or holding '/' or '%')
// fails before any request is sent.
bool IsPathName(std::string_view name);

// "k1=v1,k2=v2" (keys in order) for MatchingLabels-style selection.
std::string SelectorFromLabels(const std::map<std::string, std::string>& labels);

inline constexpr std::string_view kMergePatchType = "application/merge-patch+json";
inline constexpr std::string_view kJSONPatchType = "application/json-patch+json";
inline constexpr std::string_view kStrategicMergePatchType =
    "application/strategic-merge-patch+json";

// A readiness check on an object (or list) read from the server: no error
// means it is in the wanted state.
template <typename T>
using PostVerifyFunc = std::function<util::Status(const T&)>;

// The type name used in messages: the kind, or "<Kind>List" for lists.
template <typename T>
std::string TypeName() {
  if constexpr (api::ObjectList<T>) {
    return T::Item::kType.ListKind();
  } else {
    return std::string(T::kType.kind);
  }
}

// The quoted type information of a record: "addons.drel.dev/v1alpha1, Kind=Addon".
template <api::Object T>
std::string QuotedTypeInfo() {
  return util::GoQuote(T::kType.APIVersion() + ", Kind=" + std::string(T::kType.kind));
}

class Client {
 public:
  virtual ~Client() = default;

  // The namespace of the client's context (the kubeconfig's current context
  // when the client was made without one), "default" when it names none.
  // Errors: "failed to load Kubeconfig: ...", "failed to get context %q from %q".
  virtual util::Result<std::string> GetCurrentNamespace() = 0;
  // Fills an empty ns with GetCurrentNamespace ("failed to get current
  // namespace: ..."); a non-empty ns is left alone and nothing is read.
  util::Status SetNamespace(std::string& ns);
  // The kubeconfig file's current-context entry (re-read each call), not the
  // context the client was made with. "failed to load kubeconfig file from %q".
  virtual util::Result<std::string> GetCurrentKubeContext() = 0;
  // The kubeconfig path the client was made from ("" for kubeconfig bytes).
  virtual std::string GetCurrentKubeconfigFile() const = 0;
  std::string GetKubeConfigPath() const { return GetCurrentKubeconfigFile(); }
  virtual Poller& GetPoller() = 0;
  virtual Duration GetOperationTimeout() const = 0;
  // Connections (TLS handshakes) the client has opened so far.
  virtual int64_t ConnectionsOpened() const { return 0; }
  // The kinds the typed operations accept; any other is refused before a
  // request is sent.
  virtual const api::Scheme& GetScheme() const { return api::DefaultScheme(); }

  // Raw operations: one request each, the object as JSON, API errors
  // returned unchanged (their reason stays visible to util::IsNotFound ...).
  // For cluster-scoped kinds the namespace is ignored.
  virtual util::Result<util::Json> Get(const api::TypeInfo& type, const std::string& ns,
                                       const std::string& name) = 0;
  virtual util::Result<util::Json> List(const api::TypeInfo& type, const ListOptions& options) = 0;
  // One list request whose items go to `each` one at a time, in the server's
  // order; the list comes back with "items" emptied. The standard client
  // parses one item at a time from the body; this default takes them from
  // List. On failure, items already handed over belong to no result.
  virtual util::Result<util::Json> ListItems(const api::TypeInfo& type, const ListOptions& options,
                                             const ListItemFunc& each);
  virtual util::Result<util::Json> Create(const api::TypeInfo& type, const std::string& ns,
                                          const util::Json& object) = 0;
  virtual util::Result<util::Json> Update(const api::TypeInfo& type, const std::string& ns,
                                          const std::string& name, const util::Json& object) = 0;
  virtual util::Status Delete(const api::TypeInfo& type, const std::string& ns,
                              const std::string& name) = 0;
  virtual util::Result<util::Json> Patch(const api::TypeInfo& type, const std::string& ns,
                                         const std::string& name, std::string_view patchType,
                                         std::string_view patch) = 0;

  // ---- Typed operations. Objects are filled in place with the server's state.

  // Reads name in ns (the current namespace when empty; its error unchanged)
  // into obj, then runs postVerify. Without poll: one attempt, its error
  // unchanged (a missing object gives the not-found error). With poll: the
  // attempt is repeated until it passes; a timeout gives the last error.
  template <api::Object T>
  util::Status GetResource(T& obj, const std::string& name, const std::string& ns,
                           const std::type_identity_t<PostVerifyFunc<T>>& postVerify = nullptr,
                           std::optional<PollOptions> poll = std::nullopt);

  // Like GetResource for the objects of ns labelled with the cluster name.
  template <api::ObjectList L>
  util::Status GetResourceList(L& list, const std::string& clusterName, const std::string& ns,
                               const std::type_identity_t<PostVerifyFunc<L>>& postVerify = nullptr,
                               std::optional<PollOptions> poll = std::nullopt);

  // Lists with the options unchanged (no namespace: all namespaces).
  // Error: "failed to list <Kind>List: ...".
  template <api::ObjectList L>
  util::Status ListResources(L& list, const ListOptions& options = {});

  // ListResources for lists too large to hold twice: each item goes to
  // `each` as soon as it is decoded, and list receives the list's own fields
  // with no items. When it fails, the items already handed over are to be
  // dropped: they belong to a list that could not be read.
  template <api::ObjectList L>
  util::Status ListResourcesEach(L& list, const ListOptions& options,
                                 const std::function<void(typename L::Item&&)>& each);

  // Creates obj as it is (its metadata decides name and namespace; name and
  // ns serve the message). Error: "error while creating object for %q ns/name: ...".
  template <api::Object T>
  util::Status CreateResource(T& obj, const std::string& name, const std::string& ns);

  // Updates obj as it is, with the resourceVersion it holds (a stale one
  // gives the server's conflict, not retried). Error: as CreateResource.
  template <api::Object T>
  util::Status UpdateResource(T& obj, const std::string& name, const std::string& ns);

  // Deletes the object its metadata names; does not wait.
  // Error: "failed to delete <Kind>: ...".
  template <api::Object T>
  util::Status DeleteResource(const T& obj);

  // Reads name in ns (ns used unchanged) into obj, then sends the patch of
  // the given media type (kMergePatchType ...). With poll the pair is
  // retried. Errors: "error reading %q ns/name: ...",
  // "error while applying patch for %q ns/name: ...".
  template <api::Object T>
  util::Status PatchResource(T& obj, const std::string& name, const std::string& ns,
                             std::string_view patch, std::string_view patchType,
                             std::optional<PollOptions> poll = std::nullopt);

  // Waits until name in ns (current namespace when empty) is gone. Without
  // poll: "missing pollOptions". A timeout gives "resource is still present"
  // (or postVerify's error).
  template <api::Object T>
  util::Status WaitForResourceDeletion(T& obj, const std::string& name, const std::string& ns,
                                       const std::type_identity_t<PostVerifyFunc<T>>& postVerify,
                                       std::optional<PollOptions> poll);

  // The decoded data entry `key` of the Secret. Without poll: 5 s interval and
  // the operation timeout. A missing key: "Unable to obtain value field from
  // secret's data".
  util::Result<std::string> GetSecretValue(const std::string& secretName, const std::string& key,
                                           const std::string& ns,
                                           std::optional<PollOptions> poll = std::nullopt);
  // The kubeconfig in the Secret "<cluster>-kubeconfig", key "value".
  util::Result<std::string> GetKubeConfigForCluster(const std::string& clusterName,
                                                    const std::string& ns,
                                                    std::optional<PollOptions> poll = std::nullopt);

  // The Cluster API Cluster objects of ns; the list error unchanged.
  util::Result<std::vector<api::Cluster>> ListClusters(const std::string& ns);

  // Waits (every 10 s, up to timeout, 1500 s when zero) until the
  // PackageInstall has reconciled (VerifyPackageInstallReconciledSuccessfully).
  util::Status WaitForPackageInstall(const std::string& name, const std::string& ns,
                                     Duration timeout);

 private:
  // ns, or the current namespace when it is empty (its error unchanged).
  util::Result<std::string> namespaceOrCurrent(const std::string& ns);
  template <api::Object T>
  util::Status getOnce(T& obj, const std::string& name, const std::string& ns,
                       const std::type_identity_t<PostVerifyFunc<T>>& postVerify);
  template <typename T>
  static util::Status decodeInto(T& out, const util::Json& j);
  // One list request decoded item by item; errors as decodeInto gives them
  // for the whole list, unwrapped.
  template <api::ObjectList L>
  util::Status listOnce(L& list, const ListOptions& options,
                        const std::function<void(typename L::Item&&)>& each);
};

// Makes clients; the add-on operations hold one and tests replace it.
class ClusterClientFactory {
 public:
  virtual ~ClusterClientFactory() = default;
  // A client for the kubeconfig file (empty: KUBECONFIG, else ~/.kube/config)
  // and context (empty: the file's current context). Reaches the server
  // (GET /version) before returning, retrying every GetClientInterval until
  // GetClientTimeout; an admission denial stops at once.
  // Errors: "unable to read kube config: ...", "unable to get client: ...".
  virtual util::Result<std::unique_ptr<Client>> NewClient(const std::string& kubeconfigPath,
                                                          const std::string& context,
                                                          const Options& options) = 0;
  // A client for kubeconfig bytes that came from a cluster: inline
  // credentials only (certificate-authority-data, client-certificate-data,
  // client-key-data, token, username/password); exec and auth-provider
  // plugins and every file path are refused with a clear error.
  virtual util::Result<std::unique_ptr<Client>> NewClientFromKubeconfigBytes(
      std::string_view kubeconfig, const std::string& context, const Options& options) = 0;
};

std::unique_ptr<ClusterClientFactory> NewClusterClientFactory();

// The readiness check of WaitForPackageInstall: the first condition of type
// "ReconcileFailed" fails ("package reconciliation failed. package: %s,
// reason: %s"), the first "ReconcileSucceeded" passes, otherwise "waiting for
// '%s' Package to be installed". Any other record: "invalid type: %s during
// VerifyPackageInstallReconcilledSuccessfully".
util::Status VerifyPackageInstallReconciledSuccessfully(const api::PackageInstall& pkgi);
template <typename T>
util::Status VerifyPackageInstallReconciledSuccessfully(const T&) {
  return util::Failf("invalid type: {} during VerifyPackageInstallReconcilledSuccessfully",
                     TypeName<T>());
}

// The standard constructors behind NewClusterClientFactory.
util::Result<std::unique_ptr<Client>> NewClient(const std::string& kubeconfigPath,
                                                const std::string& context,
                                                const Options& options = {});
util::Result<std::unique_ptr<Client>> NewClientFromKubeconfigBytes(std::string_view kubeconfig,
                                                                   const std::string& context,
                                                                   const Options& options = {});

// ---- Template definitions.

template <typename T>
util::Status Client::decodeInto(T& out, const util::Json& j) {
  // Raw values keep the digits the server wrote.
  api::NumberTextScope numbers(api::TakePendingNumberTexts());
  // Records are decoded without their own "cannot decode <kind>" wrapping, so
  // the message names the kind once.
  util::Result<T> r = [&] {
    if constexpr (api::Record<T>) {
      return api::DecodeRecord<T>(j);
    } else {
      return T::FromJSON(j);
    }
  }();
  if (!r) return util::Fail(util::Wrapf(r.error(), "unable to decode {}", TypeName<T>()));
  out = std::move(*r);
  return {};
}

namespace internal {
// The type must be complete and registered in the scheme.
util::Status CheckType(const api::Scheme& scheme, const api::TypeInfo& type);
util::Json WithTypeMeta(util::Json j, const api::TypeInfo& type);
}  // namespace internal

template <api::Object T>
util::Status Client::getOnce(T& obj, const std::string& name, const std::string& ns,
                             const std::type_identity_t<PostVerifyFunc<T>>& postVerify) {
  auto j = Get(T::kType, ns, name);
  if (!j) return util::Fail(std::move(j.error()));
  if (auto st = decodeInto(obj, *j); !st) return st;
  if (postVerify) return postVerify(obj);
  return {};
}

template <api::Object T>
util::Status Client::GetResource(T& obj, const std::string& name, const std::string& ns,
                                 const std::type_identity_t<PostVerifyFunc<T>>& postVerify,
                                 std::optional<PollOptions> poll) {
  auto resolved = namespaceOrCurrent(ns);
  if (!resolved) return util::Fail(std::move(resolved.error()));
  const std::string& namespace_ = *resolved;
  if (auto st = internal::CheckType(GetScheme(), T::kType); !st) return st;
  if (!poll) return getOnce(obj, name, namespace_, postVerify);
  LogV(4,
       fmt::format("waiting for resource {} of type {} to be up and running", name, TypeName<T>()));
  return GetPoller().PollImmediateWithGetter(
      poll->Interval, poll->Timeout, [&] { return getOnce(obj, name, namespace_, postVerify); });
}

template <api::ObjectList L>
util::Status Client::listOnce(L& list, const ListOptions& options,
                              const std::function<void(typename L::Item&&)>& each) {
  using Item = typename L::Item;
  if constexpr (std::same_as<L, api::List<Item>>) {
    std::optional<util::Error> itemError;
    size_t index = 0;
    // Number texts arrive with each item, or all at once with the first when
    // the body was parsed as a whole.
    api::NumberTexts texts;
    auto head = ListItems(Item::kType, options, [&](util::Json&& j) {
      size_t i = index++;
      for (auto& [path, text] : api::TakePendingNumberTexts()) {
        texts.insert_or_assign(path, std::move(text));
      }
      if (itemError) return;
      api::NumberTextScope numbers(texts);
      auto item = api::DecodeRecord<Item>(j, "items[" + std::to_string(i) + "]");
      if (!item) {
        itemError = std::move(item.error());
        return;
      }
      each(std::move(*item));
    });
    if (!head) return util::Fail(std::move(head.error()));
    // The list's own fields come before its items, as in a decode of the whole.
    L decoded;
    if (auto st = decodeInto(decoded, *head); !st) return st;
    if (itemError) {
      return util::Fail(util::Wrapf(std::move(*itemError), "unable to decode {}", TypeName<L>()));
    }
    list = std::move(decoded);
  } else {
    // A list record of its own making decodes as a whole.
    auto j = List(Item::kType, options);
    if (!j) return util::Fail(std::move(j.error()));
    L decoded;
    if (auto st = decodeInto(decoded, *j); !st) return st;
    for (auto& item : decoded.items) each(std::move(item));
    decoded.items.clear();
    list = std::move(decoded);
  }
  return {};
}

template <api::ObjectList L>
util::Status Client::GetResourceList(L& list, const std::string& clusterName, const std::string& ns,
                                     const std::type_identity_t<PostVerifyFunc<L>>& postVerify,
                                     std::optional<PollOptions> poll) {
  auto resolved = namespaceOrCurrent(ns);
  if (!resolved) return util::Fail(std::move(resolved.error()));
  const std::string& namespace_ = *resolved;
  if (auto st = internal::CheckType(GetScheme(), L::Item::kType); !st) return st;
  ListOptions opts{
      .Namespace = namespace_,
      .LabelSelector = SelectorFromLabels({{std::string(api::ClusterNameLabel), clusterName}}),
      .FieldSelector = ""};
  auto once = [&]() -> util::Status {
    std::vector<typename L::Item> items;
    L head;
    auto st = listOnce(head, opts, [&](typename L::Item&& i) { items.push_back(std::move(i)); });
    if (!st) return st;
    head.items = std::move(items);
    list = std::move(head);
    if (postVerify) return postVerify(list);
    return {};
  };
  if (!poll) return once();
  LogV(4, fmt::format("waiting for resources type {} to be up and running", TypeName<L>()));
  return GetPoller().PollImmediateWithGetter(poll->Interval, poll->Timeout, once);
}

template <api::ObjectList L>
util::Status Client::ListResources(L& list, const ListOptions& options) {
  std::vector<typename L::Item> items;
  L head;
  auto st = ListResourcesEach<L>(head, options,
                                 [&](typename L::Item&& i) { items.push_back(std::move(i)); });
  if (!st) return st;
  head.items = std::move(items);
  list = std::move(head);
  return {};
}

template <api::ObjectList L>
util::Status Client::ListResourcesEach(L& list, const ListOptions& options,
                                       const std::function<void(typename L::Item&&)>& each) {
  if (auto st = internal::CheckType(GetScheme(), L::Item::kType); !st) return st;
  if (auto st = listOnce(list, options, each); !st) {
    return util::Fail(util::Wrapf(st.error(), "failed to list {}", TypeName<L>()));
  }
  return {};
}

template <api::Object T>
util::Status Client::CreateResource(T& obj, const std::string& name, const std::string& ns) {
  if (auto st = internal::CheckType(GetScheme(), T::kType); !st) return st;
  auto j =
      Create(T::kType, obj.metadata.namespace_, internal::WithTypeMeta(obj.ToJSON(), T::kType));
  util::Status st = j ? decodeInto(obj, *j) : util::Fail(std::move(j.error()));
  if (!st) {
    return util::Fail(util::Wrapf(st.error(), "error while creating object for {} {}/{}",
                                  QuotedTypeInfo<T>(), ns, name));
  }
  return {};
}

template <api::Object T>
util::Status Client::UpdateResource(T& obj, const std::string& name, const std::string& ns) {
  if (auto st = internal::CheckType(GetScheme(), T::kType); !st) return st;
  auto j = Update(T::kType, obj.metadata.namespace_, obj.metadata.name,
                  internal::WithTypeMeta(obj.ToJSON(), T::kType));
  util::Status st = j ? decodeInto(obj, *j) : util::Fail(std::move(j.error()));
  if (!st) {
    return util::Fail(util::Wrapf(st.error(), "error while creating object for {} {}/{}",
                                  QuotedTypeInfo<T>(), ns, name));
  }
  return {};
}

template <api::Object T>
util::Status Client::DeleteResource(const T& obj) {
  if (auto st = internal::CheckType(GetScheme(), T::kType); !st) return st;
  auto st = Delete(T::kType, obj.metadata.namespace_, obj.metadata.name);
  if (!st) return util::Fail(util::Wrapf(st.error(), "failed to delete {}", TypeName<T>()));
  return {};
}

template <api::Object T>
util::Status Client::PatchResource(T& obj, const std::string& name, const std::string& ns,
                                   std::string_view patch, std::string_view patchType,
                                   std::optional<PollOptions> poll) {
  if (auto st = internal::CheckType(GetScheme(), T::kType); !st) return st;
  auto once = [&]() -> util::Status {
    if (auto st = getOnce<T>(obj, name, ns, nullptr); !st) {
      return util::Fail(
          util::Wrapf(st.error(), "error reading {} {}/{}", QuotedTypeInfo<T>(), ns, name));
    }
    auto j = Patch(T::kType, ns, name, patchType, patch);
    util::Status st = j ? decodeInto(obj, *j) : util::Fail(std::move(j.error()));
    if (!st) {
      return util::Fail(util::Wrapf(st.error(), "error while applying patch for {} {}/{}",
                                    QuotedTypeInfo<T>(), ns, name));
    }
    return {};
  };
  if (!poll) return once();
  LogV(6, fmt::format("Applying patch to resource {} of type {} ...", name, TypeName<T>()));
  return GetPoller().PollImmediateWithGetter(poll->Interval, poll->Timeout, once);
}

template <api::Object T>
util::Status Client::WaitForResourceDeletion(
    T& obj, const std::string& name, const std::string& ns,
    const std::type_identity_t<PostVerifyFunc<T>>& postVerify, std::optional<PollOptions> poll) {
  if (!poll) return util::Failf("missing pollOptions");
  auto resolved = namespaceOrCurrent(ns);
  if (!resolved) return util::Fail(std::move(resolved.error()));
  const std::string& namespace_ = *resolved;
  if (auto st = internal::CheckType(GetScheme(), T::kType); !st) return st;
  LogV(4, fmt::format("waiting for {} resource of type {} to be deleted", name, TypeName<T>()));
  return GetPoller().PollImmediateWithGetter(poll->Interval, poll->Timeout, [&]() -> util::Status {
    auto st = getOnce(obj, name, namespace_, postVerify);
    if (!st) {
      if (util::IsNotFound(st.error())) return {};
      return st;
    }
    return util::Failf("resource is still present");
  });
}

}  // namespace drel::kube
