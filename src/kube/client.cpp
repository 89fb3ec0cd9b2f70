/*
 * Talks to a cluster's Kubernetes API over HTTP, with JSON in and out. The NewClient functions
 * build a restClient from a kubeconfig and hand it out only after updateK8sClients has reached the
 * server, which sets the transport, host and rate limiter that later calls rely on. A raw
 * operation then turns its type, namespace and name into a URL path, sends it through do_ and
 * decodes the answer; a watch streams over the same transport without do_. The Client methods at
 * the end are built on those raw operations, so they also serve other subclasses.
 */
#include "kube/client.h"

#include <optional>
#include <variant>

#include "api/core.h"
#include "kube/api_errors.h"
#include "kube/client_factory.h"
#include "kube/kubeconfig.h"
#include "kube/log.h"
#include "kube/rate_limiter.h"
#include "kube/rest_config.h"
#include "kube/retry_after.h"
#include "logging/log.h"
#include "util/url_escape.h"

namespace drel::kube {

namespace internal {

// Accepts a type only if the scheme holds the same version and kind as a single object, not a
// list, with the same resource name and scope. Resource and scope are compared because
// resourcePath builds the URL from them: a type that differs there would ask for another path than
// the registered one.
util::Status CheckType(const api::Scheme& scheme, const api::TypeInfo& type) {
  if (type.kind.empty() || type.version.empty() || type.resource.empty()) {
    return util::Failf("invalid object type");
  }
  const std::string apiVersion = type.APIVersion();
  const auto* entry = scheme.Lookup(apiVersion, type.kind);
  if (entry == nullptr || entry->list || entry->type.resource != type.resource ||
      entry->type.namespaced != type.namespaced) {
    return util::Failf("no kind {} is registered for version {} in the client's scheme",
                       util::GoQuote(type.kind), util::GoQuote(apiVersion));
  }
  return {};
}

// Overwrites any apiVersion and kind already in the object. A value that is not a JSON object
// comes back unchanged, since it cannot take keys.
util::Json WithTypeMeta(util::Json j, const api::TypeInfo& type) {
  if (!j.is_object()) return j;
  j["apiVersion"] = type.APIVersion();
  j["kind"] = std::string(type.kind);
  return j;
}

}  // namespace internal

namespace {

HTTPRequest req(std::string method, std::string path, std::string body = "",
                std::string contentType = "") {
  return HTTPRequest{std::move(method), std::move(path), std::move(body), std::move(contentType)};
}

// Names travel as path segments; these could change which path is asked for.
util::Status checkPathName(std::string_view what, const std::string& name) {
  // An empty name passes here, because only the callers know whether empty is allowed:
  // resourcePath skips an empty namespace but refuses an empty resource name.
  if (name == "." || name == ".." || name.find_first_of("/%") != std::string::npos) {
    return util::Failf("invalid {} {}: may not be '.' or '..' and may not contain '/' or '%'", what,
                       util::GoQuote(name));
  }
  return {};
}

// Builds the path of a collection, or of one object when needName is set. A type with group
// "addons.drel.dev", version "v1alpha1" and resource "addons" in namespace "ns" with name "x"
// gives /apis/addons.drel.dev/v1alpha1/namespaces/ns/addons/x; a type with an empty group and
// version "v1" starts with /api/v1 instead.
util::Result<std::string> resourcePath(const api::TypeInfo& type, const std::string& ns,
                                       const std::string& name, bool needName) {
  std::string p = type.group.empty()
                      ? "/api/" + std::string(type.version)
                      : "/apis/" + std::string(type.group) + "/" + std::string(type.version);
  // A cluster-scoped type drops its namespace here, and a namespaced type with an empty one gets
  // the path across all namespaces. That suits a list but not a write, so Create, Update and
  // Delete call needNamespace first.
  if (type.namespaced && !ns.empty()) {
    if (auto st = checkPathName("namespace", ns); !st) return util::Fail(st.error());
    p += "/namespaces/" + util::PercentEscape(ns);
  }
  p += "/" + std::string(type.resource);
  if (needName) {
    if (name.empty()) return util::Failf("resource name may not be empty");
    if (auto st = checkPathName("resource name", name); !st) return util::Fail(st.error());
    p += "/" + util::PercentEscape(name);
  }
  return p;
}

// Usable only after updateK8sClients has succeeded: until then transport_ is null and limiter_ is
// empty, and requests fail with "the cluster client is not connected".
class restClient final : public Client {
 public:
  restClient(ClientConfig config, const Options& o) : config_(std::move(config)) {
    // The clock is set before the poller because the default poller is built on it. A clock or
    // scheme passed in the options is held by plain pointer, so it must outlive the client.
    clock_ = o.clock != nullptr ? o.clock : &SystemClock();
    poller_ = o.poller ? o.poller : NewPoller(*clock_);
    transportFactory_ = o.transportFactory ? o.transportFactory : NewCurlTransportFactory();
    // A zero duration in the options means "use the default", so zero cannot be chosen as an
    // interval or a timeout.
    interval_ = o.GetClientInterval == Duration::zero() ? Duration(kDefaultGetClientInterval)
                                                        : o.GetClientInterval;
    timeout_ = o.GetClientTimeout == Duration::zero() ? Duration(kDefaultGetClientTimeout)
                                                      : o.GetClientTimeout;
    operationTimeout_ = o.OperationTimeout == Duration::zero() ? Duration(kDefaultOperationTimeout)
                                                               : o.OperationTimeout;
    scheme_ = o.scheme != nullptr ? o.scheme : &api::DefaultScheme();
  }

  const api::Scheme& GetScheme() const override { return *scheme_; }

  // Reads the kubeconfig and reaches the server, retrying through the poller.
  util::Status updateK8sClients(const std::string& context) {
    auto cfg = config_.Load();
    if (!cfg) return util::Fail(util::Wrap(cfg.error(), "unable to read kube config"));
    // Changes only this loaded copy. GetCurrentKubeContext loads the config again and so still
    // reports the file's own entry.
    if (!context.empty()) cfg->currentContext = context;

    // The settings come from fixed input, so a failure here cannot heal by
    // waiting: it is reported at once, not retried.
    auto rc = RESTConfigFromKubeconfig(
        *cfg, "",
        config_.FromCluster() ? KubeconfigTrust::kFromCluster : KubeconfigTrust::kLocalFile);
    if (!rc) {
      return util::Fail(util::Wrap(util::Wrap(rc.error(), "Unable to set up rest config due to "),
                                   "unable to get client"));
    }
    // Set before the first attempt because the factory receives this config, and read again below
    // when the limiter is built.
    rc->qps = kClientQPS;
    rc->burst = kClientBurst;

    std::unique_ptr<Transport> transport;
    std::optional<util::Error> permanent;  // asking again cannot help (no such host)
    auto st = poller_->PollImmediateWithGetter(interval_, timeout_, [&]() -> util::Status {
      auto t = getK8sClients(*rc);
      // Success is returned on purpose: it ends the polling at once, and the real outcome travels
      // in `permanent`.
      if (!t && util::IsPermanent(t.error())) {
        permanent = std::move(t.error());
        return {};
      }
      if (!t) return util::Fail(std::move(t.error()));
      transport = std::move(*t);
      return {};
    });
    // Must come before the look at st, which is successful in this case although no transport was
    // made.
    if (permanent) return util::Fail(util::Wrap(std::move(*permanent), "unable to get client"));
    if (!st) return util::Fail(util::Wrap(st.error(), "unable to get client"));
    // The members are filled only now, so a failed connection leaves the client in its unconnected
    // state.
    transport_ = std::move(transport);
    host_ = rc->host;
    limiter_.emplace(rc->qps, rc->burst, *clock_);
    return {};
  }

  util::Result<std::string> GetCurrentNamespace() override { return config_.Namespace(); }

  util::Result<std::string> GetCurrentKubeContext() override {
    auto cfg = config_.Load();
    if (!cfg) {
      return util::Fail(util::Wrapf(cfg.error(), "failed to load kubeconfig file from {}",
                                    util::GoQuote(config_.Path())));
    }
    return cfg->currentContext;
  }

  std::string GetCurrentKubeconfigFile() const override { return config_.Path(); }
  Poller& GetPoller() override { return *poller_; }
  Clock& GetClock() override { return *clock_; }
  Duration GetOperationTimeout() const override { return operationTimeout_; }
  int64_t ConnectionsOpened() const override {
    // Zero before the client is connected, when there is no transport to ask.
    return transport_ ? transport_->ConnectionsOpened() : 0;
  }

  util::Result<util::Json> Get(const api::TypeInfo& type, const std::string& ns,
                               const std::string& name) override {
    auto p = resourcePath(type, ns, name, true);
    if (!p) return util::Fail(p.error());
    return doJSON(req("GET", *p));
  }

  util::Result<util::Json> List(const api::TypeInfo& type, const ListOptions& o) override {
    auto p = listPath(type, o);
    if (!p) return util::Fail(p.error());
    return doJSON(req("GET", *p));
  }

  // The body is kept while its items are parsed one by one; the tree of the
  // whole list is never built.
  util::Result<util::Json> ListItems(const api::TypeInfo& type, const ListOptions& o,
                                     const ListItemFunc& each) override {
    auto p = listPath(type, o);
    if (!p) return util::Fail(p.error());
    // Uses do_ rather than doJSON, which would decode the whole body into one tree.
    auto r = do_(req("GET", *p));
    if (!r) return util::Fail(std::move(r.error()));
    return DecodeListResponse(*r, util::RequestName("GET", host_ + *p), each);
  }

  util::Result<util::Json> Create(const api::TypeInfo& type, const std::string& ns,
                                  const util::Json& object) override {
    // Checked before the path is built, since resourcePath would accept the empty namespace and
    // yield the path across all namespaces.
    if (auto st = needNamespace(type, ns); !st) return util::Fail(st.error());
    // A create is posted to the collection, so the path carries no name; the server takes it from
    // the object's metadata.
    auto p = resourcePath(type, ns, "", false);
    if (!p) return util::Fail(p.error());
    return doJSON(req("POST", *p, util::MarshalJSON(object), "application/json"));
  }

  util::Result<util::Json> Update(const api::TypeInfo& type, const std::string& ns,
                                  const std::string& name, const util::Json& object) override {
    if (auto st = needNamespace(type, ns); !st) return util::Fail(st.error());
    auto p = resourcePath(type, ns, name, true);
    if (!p) return util::Fail(p.error());
    return doJSON(req("PUT", *p, util::MarshalJSON(object), "application/json"));
  }

  util::Status Delete(const api::TypeInfo& type, const std::string& ns,
                      const std::string& name) override {
    if (auto st = needNamespace(type, ns); !st) return st;
    auto p = resourcePath(type, ns, name, true);
    if (!p) return util::Fail(p.error());
    // The body of a successful answer is dropped undecoded; only the status decides.
    auto r = do_(req("DELETE", *p));
    if (!r) return util::Fail(std::move(r.error()));
    return {};
  }

  util::Result<util::Json> Patch(const api::TypeInfo& type, const std::string& ns,
                                 const std::string& name, std::string_view patchType,
                                 std::string_view patch) override {
    auto p = resourcePath(type, ns, name, true);
    if (!p) return util::Fail(p.error());
    return doJSON(req("PATCH", *p, std::string(patch), std::string(patchType)));
  }

  // A long GET on the client's connection; the connection is given up when
  // the watch is ended before the server ends it.
  util::Status WatchObject(const api::TypeInfo& type, const std::string& ns,
                           const std::string& name, const WatchRequest& request,
                           const WatchEventFunc& each) override {
    // This call does not pass through do_, so it checks the connection, waits for the limiter and
    // turns a bad status into an error itself.
    if (!transport_) return util::Failf("the cluster client is not connected");
    // The path is that of the collection; the name goes into the query through WatchQuery, which
    // narrows the watch to the one object.
    auto p = resourcePath(type, ns, "", false);
    if (!p) return util::Fail(p.error());
    HTTPRequest r = req("GET", *p + "?" + WatchQuery(name, request));
    WatchDecoder decoder;
    // The data callback can answer only with a bool, so an error from the decoder or from `each`
    // is kept here until the stream has returned.
    std::optional<util::Error> broken;
    long answered = 0;
    StreamHandlers handlers{.data =
                                [&](std::string_view piece) {
                                  auto more = decoder.Feed(piece, each);
                                  // False stops the stream in two cases: an error, which sets
                                  // `broken`, and a plain wish to stop, which leaves it empty and
                                  // ends in success.
                                  if (!more) broken = std::move(more.error());
                                  return more && *more;
                                },
                            .keepGoing = request.keepGoing,
                            .answered = [&](long status) { answered = status; }};
    limiter_->Wait();
    auto resp = transport_->Stream(r, handlers);
    const std::string shown = util::RequestName("GET", host_ + r.path);
    if (!resp) {
      // A watch the server had begun to serve was cut: it has ended.
      if (answered >= 200 && answered <= 299 && !broken) {
        LogV(6, resp.error().Text());
        return {};
      }
      return util::Fail(std::move(resp.error()));
    }
    // Looked at before the status, because a stream stopped by a decoding error may still come
    // back with a 2xx status.
    if (broken) return util::Fail(util::Wrap(std::move(*broken), shown));
    // A status of 0 is not taken as a refusal, so a stream that returns without one counts as a
    // normal end.
    if (resp->status != 0 && (resp->status < 200 || resp->status > 299)) {
      return util::Fail(ErrorFromResponse(*resp, shown));
    }
    return {};
  }

 private:
  // One attempt to reach the server: a transport and GET /version.
  util::Result<std::unique_ptr<Transport>> getK8sClients(const RESTConfig& rc) {
    // Each attempt makes its own transport, and only the one that passes the probe is handed back;
    // a failed one is destroyed on return.
    auto t = transportFactory_->NewTransport(rc);
    if (!t) {
      return util::Fail(
          util::Wrap(std::move(t.error()), "Error getting controller client due to "));
    }
    // Takes the host from rc because host_ is not set until an attempt has succeeded. For the same
    // reason the request below passes no limiter.
    const std::string shown = util::RequestName("GET", rc.host + "/version");
    auto r = DoWithRetryAfter(**t, req("GET", "/version"), *clock_);
    util::Status st;
    if (!r) {
      st = util::Fail(std::move(r.error()));
    } else if (r->status < 200 || r->status > 299) {
      // A 2xx status alone is not enough: the branch below also requires a JSON body, so a proxy's
      // HTML page sent with status 200 does not pass for an API server.
      st = util::Fail(ErrorFromResponse(*r, shown));
    } else if (auto j = DecodeResponse(*r, shown); !j) {
      st = util::Fail(std::move(j.error()));
    }
    if (!st)
      return util::Fail(util::Wrap(std::move(st.error()), "Failed to invoke API on cluster "));
    return std::move(*t);
  }

  // Adds only the selectors that are set. With both, the query is
  // "labelSelector=...&fieldSelector=..."; with neither, the path has no "?" at all. The values
  // are escaped because selectors contain characters such as "=" and ",".
  static util::Result<std::string> listPath(const api::TypeInfo& type, const ListOptions& o) {
    auto p = resourcePath(type, o.Namespace, "", false);
    if (!p) return util::Fail(p.error());
    std::string q;
    if (!o.LabelSelector.empty()) q += "labelSelector=" + util::PercentEscape(o.LabelSelector);
    if (!o.FieldSelector.empty()) {
      q += (q.empty() ? "" : "&") + std::string("fieldSelector=") +
           util::PercentEscape(o.FieldSelector);
    }
    if (!q.empty()) *p += "?" + q;
    return p;
  }

  // A cluster-scoped type passes with any namespace, since resourcePath leaves it out.
  util::Status needNamespace(const api::TypeInfo& type, const std::string& ns) {
    if (type.namespaced && ns.empty()) {
      return util::Failf("{} objects are namespaced, and the object names no namespace", type.kind);
    }
    return {};
  }

  // Sends one operation and returns only 2xx answers; any other status becomes an error that keeps
  // the server's code and reason. Raw operations other than the watch go through here.
  util::Result<HTTPResponse> do_(const HTTPRequest& req) {
    if (!transport_) return util::Failf("the cluster client is not connected");
    // Noted before sending, so a write that fails or gets no answer is counted too: it may still
    // have reached the server.
    if (req.method != "GET") logging::NoteClusterWrite();
    auto r = DoWithRetryAfter(*transport_, req, *clock_, [&] { limiter_->Wait(); });
    // No HTTP answer came, so the code is 0 and the reason makes IsNoAnswer true. Callers use that
    // to learn that a write may or may not have landed.
    if (!r) {
      // A failure the transport already named (a certificate that does not
      // verify) keeps its name: the request never reached the server.
      if (r.error().Reason().empty()) r.error().WithAPIStatus(0, std::string(kNoAnswerReason));
      return util::Fail(std::move(r.error()));
    }
    if (r->status < 200 || r->status > 299) {
      return util::Fail(ErrorFromResponse(*r, util::RequestName(req.method, host_ + req.path)));
    }
    return r;
  }

  util::Result<util::Json> doJSON(const HTTPRequest& req) {
    auto r = do_(req);
    if (!r) return util::Fail(std::move(r.error()));
    return DecodeResponse(*r, util::RequestName(req.method, host_ + req.path));
  }

  ClientConfig config_;
  // Not owned, like scheme_ below.
  Clock* clock_ = nullptr;
  std::shared_ptr<Poller> poller_;
  std::shared_ptr<TransportFactory> transportFactory_;
  Duration interval_{}, timeout_{}, operationTimeout_{};
  const api::Scheme* scheme_ = nullptr;
  std::unique_ptr<Transport> transport_;
  // Optional because its rate and burst are known only once the config has been resolved.
  std::optional<RateLimiter> limiter_;
  // Used to name requests in messages; the transport got its host from the config.
  std::string host_;
};

class standardFactory final : public ClusterClientFactory {
 public:
  util::Result<std::unique_ptr<Client>> NewClient(const std::string& kubeconfigPath,
                                                  const std::string& context,
                                                  const Options& options) override {
    // The kube:: is needed: the bare name would find this member, which takes the same arguments,
    // and call itself without end.
    return kube::NewClient(kubeconfigPath, context, options);
  }
  util::Result<std::unique_ptr<Client>> NewClientFromKubeconfigBytes(
      std::string_view kubeconfig, const std::string& context, const Options& options) override {
    return kube::NewClientFromKubeconfigBytes(kubeconfig, context, options);
  }
};

}  // namespace

// Refuses the empty name itself because checkPathName lets it through. "a.b" is accepted; "..",
// "a/b" and "a%b" are not.
bool IsPathName(std::string_view name) {
  return !name.empty() && checkPathName("name", std::string(name)).has_value();
}

// The default for clients that implement no watch. Code 405 lets a caller tell this apart from a
// watch that failed on its way.
util::Status Client::WatchObject(const api::TypeInfo& type, const std::string&,
                                 const std::string& name, const WatchRequest&,
                                 const WatchEventFunc&) {
  return util::Fail(
      util::Errorf("cannot watch {} {}: this client reads only", type.kind, util::GoQuote(name))
          .WithAPIStatus(405, "MethodNotAllowed"));
}

// The default builds the whole list in memory before the first item is handed over; a failed List
// returns before `each` is called.
util::Result<util::Json> Client::ListItems(const api::TypeInfo& type, const ListOptions& options,
                                           const ListItemFunc& each) {
  auto j = List(type, options);
  if (!j) return j;
  return TakeListItems(std::move(*j), each);
}

// The map keeps the keys sorted, so equal labels give equal text: b=2 and a=1 become "a=1,b=2".
// Nothing is escaped here, as listPath escapes the finished selector. An empty map gives "", which
// selects everything rather than nothing.
std::string SelectorFromLabels(const std::map<std::string, std::string>& labels) {
  std::string out;
  for (const auto& [k, v] : labels) {
    if (!out.empty()) out += ",";
    out += k + "=" + v;
  }
  return out;
}

util::Result<std::string> Client::namespaceOrCurrent(const std::string& ns) {
  if (!ns.empty()) return ns;
  return GetCurrentNamespace();
}

// On failure ns stays empty; it is assigned only once the lookup has succeeded.
util::Status Client::SetNamespace(std::string& ns) {
  if (!ns.empty()) return {};
  auto cur = GetCurrentNamespace();
  if (!cur) return util::Fail(util::Wrap(cur.error(), "failed to get current namespace"));
  ns = *cur;
  return {};
}

util::Result<std::string> Client::GetSecretValue(const std::string& secretName,
                                                 const std::string& key, const std::string& ns,
                                                 std::optional<PollOptions> poll) {
  // Filled in before the read, so this call always polls, even when the caller gave no options.
  if (!poll) poll = PollOptions{std::chrono::seconds(5), GetOperationTimeout()};
  api::Secret secret;
  if (auto st = GetResource(secret, secretName, ns, {}, poll); !st) return util::Fail(st.error());
  // The lookup runs after the polling has ended, so a Secret that exists without the key fails at
  // once and is not waited for.
  auto it = secret.data.find(key);
  if (it == secret.data.end())
    return util::Failf("Unable to obtain value field from secret's data");
  return it->second;
}

util::Result<std::string> Client::GetKubeConfigForCluster(const std::string& clusterName,
                                                          const std::string& ns,
                                                          std::optional<PollOptions> poll) {
  LogV(4, "getting secret for cluster");
  // For a cluster named "prod" this reads the Secret "prod-kubeconfig".
  return GetSecretValue(fmt::format("{}-{}", clusterName, "kubeconfig"), "value", ns, poll);
}

// An empty ns is not replaced by the current namespace: the list then covers all namespaces.
util::Result<std::vector<api::Cluster>> Client::ListClusters(const std::string& ns) {
  api::ClusterList list;
  if (auto st = ListResources(list, {.Namespace = ns, .LabelSelector = "", .FieldSelector = ""});
      !st) {
    return util::Fail(st.error());
  }
  return std::move(list.items);
}

util::Result<std::unique_ptr<Client>> NewClient(const std::string& kubeconfigPath,
                                                const std::string& context,
                                                const Options& options) {
  auto c = std::make_unique<restClient>(ClientConfig::ForPath(kubeconfigPath, context), options);
  // If the server cannot be reached, the half-made client is destroyed here and the caller gets
  // only the error.
  if (auto st = c->updateK8sClients(context); !st) return util::Fail(st.error());
  return std::unique_ptr<Client>(std::move(c));
}

// Parses the bytes before any client exists, so malformed content fails at once, without polling.
// From there on the steps are those of NewClient.
util::Result<std::unique_ptr<Client>> NewClientFromKubeconfigBytes(std::string_view kubeconfig,
                                                                   const std::string& context,
                                                                   const Options& options) {
  auto cfg = Kubeconfig::Parse(kubeconfig);
  if (!cfg) return util::Fail(util::Wrap(cfg.error(), "unable to read kube config"));
  auto c = std::make_unique<restClient>(ClientConfig::ForConfig(std::move(*cfg), context), options);
  if (auto st = c->updateK8sClients(context); !st) return util::Fail(st.error());
  return std::unique_ptr<Client>(std::move(c));
}

std::unique_ptr<ClusterClientFactory> NewClusterClientFactory() {
  return std::make_unique<standardFactory>();
}

}  // namespace drel::kube
