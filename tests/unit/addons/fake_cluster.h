/*
 * Runs client operations against a map instead of a server. A FakeClient request first goes
 * through begin(), which logs it and lets the fail hook reject it; then it reads or changes the
 * FakeCluster's objects; if it succeeds, end() lets the after hook react. The cluster is held by
 * shared_ptr, so a test, its FakeFactory and the clients made from it work on the same objects,
 * log and clock. Set the hooks and objects before the call under test, then read the log, the
 * clock and the objects after it.
 */
#pragma once

// An in-memory management cluster for tests of the add-on operations: a
// kube::Client over a map of JSON objects, with a fake clock so waits run
// without sleeping, a log of requests, and hooks to fail or change requests.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kube/client.h"
#include "kube/client_factory.h"
#include "util/json.h"
#include "util/json_raw.h"
#include "util/strings.h"

namespace drel::testing {

// Time moves forward in Sleep and nowhere else, so a wait loop reaches its deadline by sleeping; a
// loop that just watches Now() would spin forever.
class FakeClock : public kube::Clock {
 public:
  kube::TimePoint Now() override { return now_; }
  void Sleep(kube::Duration d) override {
    now_ += d;
    // Kept apart from now_ so a test can assert the total time waited, summed over all the waits
    // on this clock.
    slept_ += d;
  }
  kube::Duration Slept() const { return slept_; }

 private:
  kube::TimePoint now_{};
  kube::Duration slept_{};
};

// FakeClient fills this by position, so the order of the fields matters: a list is {"list",
// resource, namespace, "", "", "", selector}. Fields that a verb does not use are left empty.
struct Request {
  std::string verb;  // get, list, create, update, delete, patch
  std::string resource;
  std::string ns;
  std::string name;
  std::string body;  // patch text or object JSON
  std::string patchType;
  std::string labelSelector;
};

// Shared state of the fake cluster; clients made by FakeFactory all see it.
struct FakeCluster {
  // Key: resource, namespace ("" for cluster-scoped), name.
  std::map<std::tuple<std::string, std::string, std::string>, util::Json> objects;
  // Holds attempts in order, including those that failed, because begin() logs before anything can
  // reject the request.
  std::vector<Request> requests;
  // Must stay declared above poller: members are initialised in declaration order, and poller's
  // initialiser uses the clock.
  FakeClock clock;
  std::shared_ptr<kube::Poller> poller = kube::NewPoller(clock);
  // One counter for all objects. Put raises it before use, so the first object stored gets "101"
  // and the next "102", whatever their kinds.
  int64_t resourceVersion = 100;
  // Called before each request; returning an error fails the request with it.
  std::function<std::optional<util::Error>(const Request&)> fail;
  // Called after each successful request (e.g. a controller reacting).
  std::function<void(const Request&)> after;
  std::string currentNamespace = "default";
  // When set, GetCurrentNamespace fails with it (an unreadable kubeconfig).
  std::optional<util::Error> namespaceError;

  // Stores obj (needs metadata.name; namespace for namespaced kinds).
  void Put(const api::TypeInfo& type, util::Json obj) {
    // Stored as a server reads the written text.
    obj = util::ExpandRawJSON(obj);
    // Cluster-scoped kinds are keyed under "" even if their metadata carries a namespace; Find and
    // Remove apply the same rule, so the keys agree.
    std::string ns = type.namespaced ? obj["metadata"].value("namespace", "") : "";
    std::string name = obj["metadata"].value("name", "");
    if (!obj.contains("apiVersion")) obj["apiVersion"] = type.APIVersion();
    if (!obj.contains("kind")) obj["kind"] = std::string(type.kind);
    // Replaces a version that obj brought along. Put does not compare versions; the conflict check
    // is in Update, before it calls Put.
    obj["metadata"]["resourceVersion"] = std::to_string(++resourceVersion);
    // An object already under this key is replaced whole, not merged.
    objects[{std::string(type.resource), ns, name}] = std::move(obj);
  }
  template <typename T>
  void Put(const T& obj) {
    Put(T::kType, obj.ToJSON());
  }
  const util::Json* Find(const api::TypeInfo& type, const std::string& ns,
                         const std::string& name) const {
    // The pointer leads into the map. It stays valid until that object is removed, but a Put on
    // the same key changes what it shows, so the client methods copy the object before they run a
    // hook.
    auto it = objects.find({std::string(type.resource), type.namespaced ? ns : "", name});
    return it == objects.end() ? nullptr : &it->second;
  }
  void Remove(const api::TypeInfo& type, const std::string& ns, const std::string& name) {
    objects.erase({std::string(type.resource), type.namespaced ? ns : "", name});
  }
  // An empty resource counts the verb over all resources. Failed attempts count too.
  int Count(const std::string& verb, const std::string& resource = "") const {
    int n = 0;
    for (const auto& r : requests) {
      if (r.verb == verb && (resource.empty() || r.resource == resource)) ++n;
    }
    return n;
  }
};

inline util::Error NotFound(const api::TypeInfo& type, const std::string& name) {
  std::string gr = std::string(type.resource);
  // The group is joined with a dot, giving text such as addons.addons.drel.dev "nope" not found; a
  // type without a group shows just its resource.
  if (!type.group.empty()) gr += "." + std::string(type.group);
  return util::Error(gr + " " + util::GoQuote(name) + " not found").WithAPIStatus(404, "NotFound");
}

// "a=b,c=d" equality selectors, which is all the operations send.
inline bool MatchesSelector(const util::Json& obj, const std::string& selector) {
  // No selector matches everything, including objects without labels.
  if (selector.empty()) return true;
  const util::Json* labels = nullptr;
  if (obj.contains("metadata") && obj["metadata"].contains("labels")) {
    labels = &obj["metadata"]["labels"];
  }
  for (const auto& term : util::Split(selector, ",")) {
    auto kv = util::Split(term, "=");
    // A term that is not one key and one value, such as a bare "a", makes the whole selector match
    // nothing instead of being skipped.
    if (kv.size() != 2) return false;
    // The terms are joined by AND: with "a=b,c=d", an object labelled just a=b passes the first
    // term and fails on the second.
    if (labels == nullptr || !labels->contains(kv[0]) || (*labels)[kv[0]] != kv[1]) return false;
  }
  return true;
}

class FakeClient : public kube::Client {
 public:
  explicit FakeClient(std::shared_ptr<FakeCluster> cluster) : c_(std::move(cluster)) {}

  util::Result<std::string> GetCurrentNamespace() override {
    // Answered without begin(), so this call is not in the request log and the fail hook cannot
    // reject it; namespaceError is there for that.
    if (c_->namespaceError) return util::Fail(*c_->namespaceError);
    return c_->currentNamespace;
  }
  util::Result<std::string> GetCurrentKubeContext() override { return std::string("fake"); }
  std::string GetCurrentKubeconfigFile() const override { return "/fake/kubeconfig"; }
  // The poller belongs to the cluster, so waits made through different clients add up on one
  // clock.
  kube::Poller& GetPoller() override { return *c_->poller; }
  kube::Duration GetOperationTimeout() const override { return std::chrono::seconds(1800); }

  util::Result<util::Json> Get(const api::TypeInfo& type, const std::string& ns,
                               const std::string& name) override {
    if (auto e = begin({"get", std::string(type.resource), ns, name, "", "", ""})) {
      return util::Fail(*e);
    }
    const util::Json* obj = c_->Find(type, ns, name);
    if (obj == nullptr) return util::Fail(NotFound(type, name));
    // Copied before end(), because the after hook may change or remove the stored object that obj
    // points to.
    util::Json out = *obj;
    end();
    return out;
  }

  util::Result<util::Json> List(const api::TypeInfo& type,
                                const kube::ListOptions& options) override {
    if (auto e = begin({"list", std::string(type.resource), options.Namespace, "", "", "",
                        options.LabelSelector})) {
      return util::Fail(*e);
    }
    util::Json items = util::Json::array();
    // The map is sorted by resource, namespace and name, so items come in that order and not in
    // the order they were stored.
    for (const auto& [key, obj] : c_->objects) {
      if (std::get<0>(key) != type.resource) continue;
      // An empty namespace in the options lists a namespaced kind across all namespaces.
      if (type.namespaced && !options.Namespace.empty() && std::get<1>(key) != options.Namespace) {
        continue;
      }
      if (!MatchesSelector(obj, options.LabelSelector)) continue;
      items.push_back(obj);
    }
    util::Json list = {{"apiVersion", type.APIVersion()},
                       {"kind", type.ListKind()},
                       {"metadata", util::Json::object()},
                       {"items", items}};
    end();
    return list;
  }

  util::Result<util::Json> Create(const api::TypeInfo& type, const std::string& ns,
                                  const util::Json& object) override {
    std::string name = object["metadata"].value("name", "");
    if (auto e = begin(
            {"create", std::string(type.resource), ns, name, util::MarshalJSON(object), "", ""})) {
      return util::Fail(*e);
    }
    // Unlike Put, which overwrites, a create is refused when the key is taken, and the stored
    // object stays as it was.
    if (c_->Find(type, ns, name) != nullptr) {
      std::string gr = std::string(type.resource) + "." + std::string(type.group);
      return util::Fail(util::Error(gr + " " + util::GoQuote(name) + " already exists")
                            .WithAPIStatus(409, "AlreadyExists"));
    }
    util::Json obj = object;
    // The namespace of the request replaces the one in the object, so that Put stores it under the
    // key that Find looks up below.
    if (type.namespaced) obj["metadata"]["namespace"] = ns;
    c_->Put(type, obj);
    // Read back from the map so the answer carries what Put filled in: the new resourceVersion,
    // and apiVersion and kind if they were absent.
    util::Json out = *c_->Find(type, ns, name);
    end();
    return out;
  }

  util::Result<util::Json> Update(const api::TypeInfo& type, const std::string& ns,
                                  const std::string& name, const util::Json& object) override {
    if (auto e = begin(
            {"update", std::string(type.resource), ns, name, util::MarshalJSON(object), "", ""})) {
      return util::Fail(*e);
    }
    const util::Json* cur = c_->Find(type, ns, name);
    if (cur == nullptr) return util::Fail(NotFound(type, name));
    std::string rv = object["metadata"].value("resourceVersion", "");
    // Optimistic locking: if the stored version is "105", sending "104" fails with Conflict, while
    // sending none overwrites unconditionally. The status is 409 as for AlreadyExists, so the
    // reason tells the two apart.
    if (!rv.empty() && rv != (*cur)["metadata"].value("resourceVersion", "")) {
      return util::Fail(util::Error("Operation cannot be fulfilled on " +
                                    std::string(type.resource) + " " + util::GoQuote(name) +
                                    ": the object has been modified; please apply your changes "
                                    "to the latest version and try again")
                            .WithAPIStatus(409, "Conflict"));
    }
    // Put takes the key from the object's own metadata, so the object must carry the same name and
    // namespace as the arguments.
    c_->Put(type, object);
    util::Json out = *c_->Find(type, ns, name);
    end();
    return out;
  }

  util::Status Delete(const api::TypeInfo& type, const std::string& ns,
                      const std::string& name) override {
    if (auto e = begin({"delete", std::string(type.resource), ns, name, "", "", ""})) {
      return util::Fail(*e);
    }
    if (c_->Find(type, ns, name) == nullptr) return util::Fail(NotFound(type, name));
    // The object is gone at once, with no intermediate deleting state; a test that needs a slow
    // delete has to arrange it with objects or hooks.
    c_->Remove(type, ns, name);
    end();
    return {};
  }

  util::Result<util::Json> Patch(const api::TypeInfo& type, const std::string& ns,
                                 const std::string& name, std::string_view patchType,
                                 std::string_view patch) override {
    if (auto e = begin({"patch", std::string(type.resource), ns, name, std::string(patch),
                        std::string(patchType), ""})) {
      return util::Fail(*e);
    }
    const util::Json* cur = c_->Find(type, ns, name);
    if (cur == nullptr) return util::Fail(NotFound(type, name));
    auto p = util::ParseJSON(patch);
    if (!p) return util::Fail(p.error());
    util::Json obj = *cur;
    // patchType is logged but does not choose the method: the patch is applied as a JSON merge
    // patch, where null removes a key and an array replaces the old one whole.
    obj.merge_patch(*p);
    c_->Put(type, obj);
    util::Json out = *c_->Find(type, ns, name);
    end();
    return out;
  }

 private:
  std::optional<util::Error> begin(Request r) {
    // Logged before the fail hook runs, so rejected requests show up in Count and in the log.
    c_->requests.push_back(std::move(r));
    if (c_->fail) return c_->fail(c_->requests.back());
    return std::nullopt;
  }
  void end() {
    // Passes the last logged request, which is the one that just succeeded as long as the fail
    // hook sent no request of its own through a client.
    if (c_->after) c_->after(c_->requests.back());
  }

  std::shared_ptr<FakeCluster> c_;
};

// Hands out FakeClients on the shared cluster; counts clients made. `fail`
// makes NewClient fail with that error.
class FakeFactory : public kube::ClusterClientFactory {
 public:
  explicit FakeFactory(std::shared_ptr<FakeCluster> cluster) : c_(std::move(cluster)) {}
  util::Result<std::unique_ptr<kube::Client>> NewClient(const std::string&, const std::string&,
                                                        const kube::Options&) override {
    // Counted before the failure check, so failed attempts to make a client are included.
    ++clientsMade;
    if (fail) return util::Fail(*fail);
    return std::unique_ptr<kube::Client>(new FakeClient(c_));
  }
  util::Result<std::unique_ptr<kube::Client>> NewClientFromKubeconfigBytes(
      std::string_view kubeconfig, const std::string&, const kube::Options& options) override {
    ++clientsMade;
    // Recorded ahead of the failure checks, so a test can inspect what was passed even when the
    // call fails.
    kubeconfigs.emplace_back(kubeconfig);
    bytesOptions.push_back(options);
    if (fail) return util::Fail(*fail);
    if (bytesFail) return util::Fail(*bytesFail);
    return std::unique_ptr<kube::Client>(new FakeClient(workload ? workload : c_));
  }
  int clientsMade = 0;
  std::optional<util::Error> fail;
  // A cluster of its own for clients made from kubeconfig bytes (a workload
  // cluster); when unset they share the factory's cluster.
  std::shared_ptr<FakeCluster> workload;
  // Makes only NewClientFromKubeconfigBytes fail.
  std::optional<util::Error> bytesFail;
  // The kubeconfig bytes and options given to NewClientFromKubeconfigBytes.
  std::vector<std::string> kubeconfigs;
  std::vector<kube::Options> bytesOptions;

 private:
  std::shared_ptr<FakeCluster> c_;
};

}  // namespace drel::testing
