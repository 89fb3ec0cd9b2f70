#pragma once

// The cluster client: one object through which every read and write of a
// cluster's Kubernetes API passes. Raw operations (one request each, JSON in
// and out) are virtual; the typed operations on records run on top of them
// (their definitions: client_templates.h, included below). How clients are
// made: client_factory.h.
//
// Tests of the add-on operations implement ClusterClientFactory and return a
// Client subclass that implements the raw operations (Get, List, Create,
// Update, Delete, Patch) in memory; the typed operations below run unchanged
// on top of them.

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
#include <vector>

#include "api/cluster.h"
#include "api/registry.h"
#include "api/scheme.h"
#include "kube/clock.h"
#include "kube/list_stream.h"
#include "kube/poller.h"
#include "kube/watch.h"
#include "util/error.h"
#include "util/json.h"
#include "util/strings.h"

namespace drel::kube {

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
  // The clock of the client's waits.
  virtual Clock& GetClock() { return SystemClock(); }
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
  // Watches the one object `name` of ns: its events go to `each` until the
  // server ends the watch, `each` or the request's keepGoing says stop (no
  // error then). A refused watch gives the server's error, with its code. A
  // client that cannot watch fails, and its waits read at their interval.
  virtual util::Status WatchObject(const api::TypeInfo& type, const std::string& ns,
                                   const std::string& name, const WatchRequest& request,
                                   const WatchEventFunc& each);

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
  // Decodes the object read into obj and runs postVerify on it.
  template <api::Object T>
  util::Status checkObject(T& obj, const util::Json& j,
                           const std::type_identity_t<PostVerifyFunc<T>>& postVerify);
  template <typename T>
  static util::Status decodeInto(T& out, const util::Json& j);
  // One list request decoded item by item; errors as decodeInto gives them
  // for the whole list, unwrapped.
  template <api::ObjectList L>
  util::Status listOnce(L& list, const ListOptions& options,
                        const std::function<void(typename L::Item&&)>& each);
};

}  // namespace drel::kube

#include "kube/client_templates.h"
