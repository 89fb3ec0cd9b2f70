/*
 * Drives client construction and the typed resource operations against a fake server and a fake
 * clock, so waits of many minutes cost no real time. NewClient reads the kubeconfig, then polls
 * /version until the server answers; later operations check their type, build a path and send
 * requests that the fake server records. The fixture's connect() drops what construction recorded,
 * so a test calls it before it counts requests or sleeps. Tests answer plain requests through
 * server->handler and watches through server->streamer, then compare paths, bodies and times. The
 * last tests cover waits that combine reads at an interval with watched events.
 */
#include "kube/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "api/core.h"
#include "fakes.h"
#include "kube/client_factory.h"
#include "kube/package_install.h"
#include "kube/rate_limiter.h"
#include "tempdir.h"
#include "util/file.h"

namespace drel::kube {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeServer;
using testing::FakeTransportFactory;
using testing::JSONResponse;
using testing::LogCapture;
using testing::StatusResponse;
using testing::TempDir;

// A small record of a custom group, enough to drive the typed operations.
struct Widget {
  // Group, version and plural give the request path, here /apis/example.dev/v1/.../widgets, and
  // the final true makes the kind namespaced.
  static constexpr api::TypeInfo kType{"example.dev", "v1", "Widget", "widgets", true};
  api::ObjectMeta metadata;
  util::Json spec = util::Json::object();

  // Leaves out apiVersion and kind; the create test finds both in the body sent, so the client
  // adds them from kType.
  util::Json ToJSON() const { return {{"metadata", metadata.ToJSON()}, {"spec", spec}}; }
  // Metadata is required and its absence is the decoding failure that
  // UndecodableBodiesGiveClearErrors provokes; a missing spec just leaves the empty object.
  static util::Result<Widget> FromJSON(const util::Json& j) {
    Widget w;
    // Presence is checked before the lookups because j is const, and indexing a const object
    // cannot add a missing key.
    if (!j.is_object() || !j.contains("metadata")) return util::Failf("no metadata");
    auto m = api::ObjectMeta::FromJSON(j["metadata"]);
    if (!m) return util::Fail(m.error());
    w.metadata = *m;
    if (j.contains("spec")) w.spec = j["spec"];
    return w;
  }
};
struct WidgetList {
  using Item = Widget;
  api::ListMeta metadata;
  std::vector<Widget> items;
  util::Json ToJSON() const { return util::Json::object(); }
  // The first item that fails to decode fails the whole list, so a caller gets no partial result.
  // A body without items gives an empty list.
  static util::Result<WidgetList> FromJSON(const util::Json& j) {
    WidgetList l;
    for (const auto& i : j.value("items", util::Json::array())) {
      auto w = Widget::FromJSON(i);
      if (!w) return util::Fail(w.error());
      l.items.push_back(*w);
    }
    return l;
  }
};
// The kinds the test clients accept: the program's own and Widget.
const api::Scheme& TestScheme() {
  // Options hold only a pointer to the scheme, so it needs to outlive the clients; a
  // function-local static is built on first use and lasts until the program ends.
  static const api::Scheme scheme = [] {
    // Widget is registered on a copy. DefaultScheme() itself must stay without it, because
    // GetBuildsPathsAndFillsTheRecord expects a client with no scheme of its own to refuse Widget.
    api::Scheme s = api::DefaultScheme();
    s.Register<Widget>();
    return s;
  }();
  return scheme;
}
// A complete record of a kind no scheme registers.
struct Gadget {
  // The type information is complete on purpose, so that the missing registration is the one thing
  // a client can object to. The conversions can be empty because no request for this kind is meant
  // to be sent.
  static constexpr api::TypeInfo kType{"example.dev", "v1", "Gadget", "gadgets", true};
  api::ObjectMeta metadata;
  util::Json ToJSON() const { return util::Json::object(); }
  static util::Result<Gadget> FromJSON(const util::Json&) { return Gadget{}; }
};
// The refusal of a list names the kind of its Item, so listing this type reports "Gadget" and not
// "GadgetList".
struct GadgetList {
  using Item = Gadget;
  api::ListMeta metadata;
  std::vector<Gadget> items;
  util::Json ToJSON() const { return util::Json::object(); }
  static util::Result<GadgetList> FromJSON(const util::Json&) { return GadgetList{}; }
};
// A record whose type information is incomplete.
struct Broken {
  // The plural is empty, so no resource path can be formed. The kind is also unregistered, yet the
  // expected error is the one about the type, which shows that this check comes before the scheme
  // lookup.
  static constexpr api::TypeInfo kType{"example.dev", "v1", "Broken", "", true};
  api::ObjectMeta metadata;
  util::Json ToJSON() const { return util::Json::object(); }
  static util::Result<Broken> FromJSON(const util::Json&) { return Broken{}; }
};

// Both contexts share a cluster and a user, but only dev names a namespace, which lets prod show
// the fallback to "default". The first line must stay first and 20 characters long:
// NamespaceAndContext replaces exactly that many characters to rename the current context.
constexpr const char* kKubeconfig = R"(current-context: dev
clusters: [{name: c1, cluster: {server: "https://h:6443", insecure-skip-tls-verify: true}}]
users: [{name: u1, user: {token: tok}}]
contexts:
- {name: dev, context: {cluster: c1, user: u1, namespace: team-a}}
- {name: prod, context: {cluster: c1, user: u1}}
)";

// The arguments are pasted in without escaping, so they must not need any. The size is fixed at 1,
// which lets tests tell the server's copy from a spec they set themselves, such as size 7 or 2.
std::string widgetJSON(const std::string& name, const std::string& ns,
                       const std::string& rv = "1") {
  return R"({"apiVersion":"example.dev/v1","kind":"Widget","metadata":{"name":")" + name +
         R"(","namespace":")" + ns + R"(","resourceVersion":")" + rv + R"("},"spec":{"size":1}})";
}

// Records the arguments of the wait that builds the clients.
class recordingPoller final : public Poller {
 public:
  // The real poller does the waiting on the given clock, so recording changes nothing in how the
  // client behaves.
  explicit recordingPoller(Clock& c) : inner_(NewPoller(c)) {}
  util::Status PollImmediate(Duration i, Duration t, const ConditionFunc& c) override {
    return inner_->PollImmediate(i, t, c);
  }
  util::Status PollImmediateInfinite(Duration i, const ConditionFunc& c) override {
    return inner_->PollImmediateInfinite(i, c);
  }
  // The one method that records, because it is the one NewClient polls through; the others pass
  // straight on.
  util::Status PollImmediateWithGetter(Duration i, Duration t, const GetterFunc& g) override {
    intervals.push_back(i);
    timeouts.push_back(t);
    return inner_->PollImmediateWithGetter(i, t, g);
  }
  util::Status PollImmediateInfiniteWithGetter(Duration i, const InfiniteGetterFunc& g) override {
    return inner_->PollImmediateInfiniteWithGetter(i, g);
  }
  // Grows by one entry for each recorded wait, so one NewClient call leaves exactly one pair.
  std::vector<Duration> intervals, timeouts;

 private:
  std::shared_ptr<Poller> inner_;
};

// GoogleTest builds a new fixture for each test, so the directory, clock, server and options start
// fresh and nothing has to be reset between tests.
class ClientTest : public ::testing::Test {
 protected:
  ClientTest() : server(std::make_shared<FakeServer>()) {
    path = dir.Write("kubeconfig", kKubeconfig);
    options.clock = &clock;
    options.poller = NewPoller(clock);
    options.transportFactory = std::make_shared<FakeTransportFactory>(server);
    // With a 1 s interval and a 3 s timeout, construction tries at 0, 1 and 2 s and gives up at 3
    // s; several tests count on those numbers.
    options.GetClientInterval = 1s;
    options.GetClientTimeout = 3s;
    options.scheme = &TestScheme();
  }

  // Builds a client and forgets the requests and sleeps that took. The clock is not turned back,
  // so a test that measures time has to save clock.now first. Returns null when construction
  // failed.
  std::unique_ptr<Client> connect(const std::string& context = "") {
    auto c = NewClient(path, context, options);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and is allowed
    // only in void functions.
    EXPECT_TRUE(c) << c.error().Text();
    server->requests.clear();
    clock.sleeps.clear();
    return c ? std::move(*c) : nullptr;
  }

  // Answers requests by "METHOD path" from a table; anything else is 404.
  void route(std::map<std::string, HTTPResponse> table) {
    // The table is captured by value because the handler is called long after route() has
    // returned. /version is answered outside the table, so a test can still build another client
    // after calling route().
    server->handler = [table](const HTTPRequest& r) -> util::Result<HTTPResponse> {
      if (r.path == "/version") return JSONResponse(200, R"({"gitVersion":"v1.31.0"})");
      // The path includes the query string, so a list with selectors matches only if they are
      // encoded exactly as the key spells them.
      auto it = table.find(r.method + " " + r.path);
      if (it != table.end()) return it->second;
      // The text names "a" whatever was asked for, and the deletion test compares it in full.
      return StatusResponse(404, "NotFound", "widgets.example.dev \\\"a\\\" not found");
    };
  }

  TempDir dir;
  std::string path;
  // Declared before options, which hold its address and a poller that uses it: members are
  // destroyed in reverse order, so the clock goes after them.
  FakeClock clock;
  std::shared_ptr<FakeServer> server;
  Options options;
};

TEST_F(ClientTest, RetriesUntilTheServerAnswersThenKeepsOneTransport) {
  // Counts the attempts: two refusals, each followed by a 1 s sleep, then an answer on the third
  // call, which makes 2 s in all.
  int versionCalls = 0;
  server->handler = [&](const HTTPRequest&) -> util::Result<HTTPResponse> {
    if (++versionCalls < 3)
      return util::Failf("Get \"https://h:6443/version\": connection refused");
    return JSONResponse(200, "{}");
  };
  LogCapture logs;
  auto c = NewClient(path, "", options);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(versionCalls, 3);
  EXPECT_EQ(clock.Elapsed(), 2s);
  // One line for each failed attempt; the successful one logs nothing at this point.
  ASSERT_EQ(logs.lines.size(), 2u);
  EXPECT_EQ(logs.lines[0].level, 6);
  EXPECT_EQ(logs.lines[0].text,
            "Failed to invoke API on cluster : Get \"https://h:6443/version\": connection refused, "
            "retrying");
  // Settings: rate limit and credentials of the current context.
  ASSERT_FALSE(server->configs.empty());
  // The fixture sets no rate, so 200 for both values is what the client chooses itself.
  EXPECT_EQ(server->configs.back().qps, 200);
  EXPECT_EQ(server->configs.back().burst, 200);
  EXPECT_EQ(server->configs.back().bearerToken, "tok");
  EXPECT_EQ((*c)->GetCurrentKubeconfigFile(), path);
  EXPECT_EQ((*c)->GetKubeConfigPath(), path);
}

TEST_F(ClientTest, UnreachableServerFailsAfterTheTimeoutWithTheLastError) {
  server->handler = [&](const HTTPRequest&) -> util::Result<HTTPResponse> {
    return HTTPResponse{503, "<html>down</html>", "text/html", ""};
  };
  auto c = NewClient(path, "", options);
  ASSERT_FALSE(c);
  EXPECT_EQ(
      c.error().Text(),
      "unable to get client: Failed to invoke API on cluster : Get \"https://h:6443/version\": "
      "the server responded with HTTP status 503 Service Unavailable and a body that is not a "
      "Kubernetes Status: \"<html>down</html>\"");
  EXPECT_EQ(server->requests.size(), 3u);  // at 0, 1 and 2 s
  // The third failure comes at 2 s and the remaining second is waited out; the limit at 3 s ends
  // the wait without a fourth request.
  EXPECT_EQ(clock.Elapsed(), 3s);
}

TEST_F(ClientTest, AdmissionDenialEndsTheRetriesAtOnce) {
  server->handler = [&](const HTTPRequest&) -> util::Result<HTTPResponse> {
    // The mixed case is deliberate: a denial is recognised whether the text says "denied the
    // request" or "Denied The Request".
    return StatusResponse(403, "Forbidden", "admission webhook \\\"w\\\" Denied The Request: no");
  };
  auto c = NewClient(path, "", options);
  ASSERT_FALSE(c);
  EXPECT_EQ(server->requests.size(), 1u);
  EXPECT_EQ(
      c.error().Text(),
      "unable to get client: Failed to invoke API on cluster : admission webhook \"w\" Denied "
      "The Request: no");
}

TEST_F(ClientTest, AnErrorRetryingCannotHealEndsTheRetriesAtOnce) {
  server->handler = [&](const HTTPRequest&) -> util::Result<HTTPResponse> {
    util::Error e("Could not resolve host: h: no such host");
    // The mark is set on the innermost error. NewClient adds its own text in front, and the poll
    // must still see the mark through that and stop at 0 s.
    return util::Fail(std::move(e.MarkPermanent()));
  };
  auto c = NewClient(path, "", options);
  ASSERT_FALSE(c);
  EXPECT_EQ(server->requests.size(), 1u);
  EXPECT_EQ(clock.Elapsed(), 0s);
  EXPECT_EQ(c.error().Text(),
            "unable to get client: Failed to invoke API on cluster : Could not resolve host: h: "
            "no such host");
}

TEST_F(ClientTest, KubeconfigProblems) {
  // An unreadable file fails before the polling starts, which is why this message lacks the
  // "unable to get client" prefix of the next one.
  auto missing = NewClient(dir.path() + "/none", "", options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "unable to read kube config: open " + dir.path() + "/none: no such file or directory");
  // A context that is not in the file cannot heal by waiting: no retries.
  auto unknown = NewClient(path, "nope", options);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(),
            "unable to get client: Unable to set up rest config due to : context was not found for "
            "specified context: nope");
  // Neither failure gets as far as creating a transport, so a bad configuration causes no network
  // traffic.
  EXPECT_EQ(server->transportsMade, 0);
}

TEST_F(ClientTest, ZeroOptionsTakeTheDefaults) {
  auto poller = std::make_shared<recordingPoller>(clock);
  // Interval, timeouts and scheme are left unset here; only what keeps the test off the real clock
  // and network is filled in.
  Options o;
  o.poller = poller;
  o.transportFactory = options.transportFactory;
  o.clock = &clock;
  auto c = NewClient(path, "", o);
  ASSERT_TRUE(c);
  EXPECT_EQ(poller->intervals, std::vector<Duration>{10s});
  EXPECT_EQ(poller->timeouts, std::vector<Duration>{300s});
  EXPECT_EQ((*c)->GetOperationTimeout(), 1800s);
  // Only zero stands for "use the default". The negative interval does no harm in this test
  // because the first attempt succeeds and nothing is waited for.
  o.GetClientInterval = -1s;  // negative values are used unchanged
  ASSERT_TRUE(NewClient(path, "", o));
  EXPECT_EQ(poller->intervals.back(), -1s);
}

TEST_F(ClientTest, EmptyPathSearchesKUBECONFIG) {
  const char* old = getenv("KUBECONFIG");
  // Copied because the pointer from getenv may no longer be valid after setenv; later the pointer
  // serves only to tell whether the variable was set.
  std::string saved = old ? old : "";
  // KUBECONFIG is a colon-separated list, and an entry that does not exist is skipped rather than
  // reported.
  setenv("KUBECONFIG", (dir.path() + "/missing:" + path).c_str(), 1);
  auto c = NewClient("", "", options);
  // The environment is restored before the assertions, since a failing ASSERT leaves the test at
  // once and would leak the changed variable into later tests.
  if (old) {
    setenv("KUBECONFIG", saved.c_str(), 1);
  } else {
    unsetenv("KUBECONFIG");
  }
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->GetCurrentKubeconfigFile(), path);
}

TEST_F(ClientTest, NamespaceAndContext) {
  auto dev = connect();
  EXPECT_EQ(*dev->GetCurrentNamespace(), "team-a");
  auto prod = connect("prod");
  EXPECT_EQ(*prod->GetCurrentNamespace(), "default");
  EXPECT_EQ(*prod->GetCurrentKubeContext(), "dev");  // the file's, not the client's

  // SetNamespace works in place: an empty string is filled from the context, and a non-empty one
  // is left alone.
  std::string ns;
  ASSERT_TRUE(dev->SetNamespace(ns));
  EXPECT_EQ(ns, "team-a");

  // The file is read again each time: a change is seen, a removal reported.
  dir.Write("kubeconfig", std::string(kKubeconfig).replace(0, 20, "current-context: gone"));
  // This client was made without naming a context, so it follows whichever one the file currently
  // selects, and that one has no entry.
  auto r = dev->GetCurrentNamespace();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "failed to get context \"gone\" from \"" + path + "\"");
  // Only the name is read here; whether such a context exists is not checked, unlike in the
  // namespace lookup above.
  EXPECT_EQ(*dev->GetCurrentKubeContext(), "gone");
  std::filesystem::remove(path);
  std::string given = "mine";
  EXPECT_TRUE(dev->SetNamespace(given));  // reads nothing
  EXPECT_EQ(given, "mine");
  // Emptied again so that SetNamespace has to read the file, which is now gone.
  ns.clear();
  auto st = dev->SetNamespace(ns);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "failed to get current namespace: failed to load Kubeconfig: open " +
                                   path + ": no such file or directory");
  EXPECT_TRUE(dev->GetCurrentKubeContext().error().Text().starts_with(
      "failed to load kubeconfig file from \"" + path + "\": open "));
}

TEST_F(ClientTest, GetBuildsPathsAndFillsTheRecord) {
  auto c = connect();
  route({{"GET /apis/example.dev/v1/namespaces/team-a/widgets/a",
          JSONResponse(200, widgetJSON("a", "team-a", "7"))},
         {"GET /api/v1/namespaces/x", JSONResponse(200, R"({"metadata":{"name":"x"}})")}});
  Widget w;
  ASSERT_TRUE(c->GetResource(w, "a", ""));  // the context's namespace
  EXPECT_EQ(w.metadata.resourceVersion, "7");
  EXPECT_EQ(w.spec["size"], 1);
  // A core kind lives under /api/v1 instead of /apis/<group>, and a cluster-scoped one has no
  // namespace segment, so the namespace argument has no effect.
  api::Namespace n;
  ASSERT_TRUE(c->GetResource(n, "x", "ignored"));  // cluster-scoped
  ASSERT_EQ(server->requests.size(), 2u);
  EXPECT_EQ(server->requests[1].path, "/api/v1/namespaces/x");

  server->requests.clear();
  // "b" is not in the table, so this is a plain 404, which without poll options is returned
  // straight away.
  auto miss = c->GetResource(w, "b", "team-a");
  ASSERT_FALSE(miss);
  EXPECT_TRUE(util::IsNotFound(miss.error()));
  EXPECT_EQ(server->requests.size(), 1u);  // no poll options: one request

  Broken b;
  EXPECT_EQ(c->GetResource(b, "a", "team-a").error().Text(), "invalid object type");
  // A kind outside the client's scheme never reaches the server.
  const std::string unregistered =
      R"(no kind "Gadget" is registered for version "example.dev/v1" in the client's scheme)";
  // Name and namespace are filled in so that DeleteResource, which takes them from the record,
  // cannot fail for lack of them.
  Gadget g;
  g.metadata.name = "g";
  g.metadata.namespace_ = "team-a";
  EXPECT_EQ(c->GetResource(g, "g", "team-a").error().Text(), unregistered);
  EXPECT_EQ(c->CreateResource(g, "g", "team-a").error().Text(), unregistered);
  EXPECT_EQ(c->DeleteResource(g).error().Text(), unregistered);
  GadgetList gl;
  EXPECT_EQ(c->ListResources(gl).error().Text(), unregistered);
  // The name becomes one segment of the request path, so anything that could change the path's
  // structure is refused before a request is built.
  EXPECT_EQ(
      c->GetResource(w, "../x", "team-a").error().Text(),
      "invalid resource name \"../x\": may not be '.' or '..' and may not contain '/' or '%'");
  // Still the single request for "b": the refusals above all happened on the client's side.
  EXPECT_EQ(server->requests.size(), 1u);

  // Without a scheme of its own a client knows the program's kinds only.
  auto other = NewClient(
      path, "",
      Options{
          .poller = options.poller, .transportFactory = options.transportFactory, .clock = &clock});
  ASSERT_TRUE(other);
  // Drops the /version request this client made when it was built, since connect() was not used.
  server->requests.clear();
  EXPECT_EQ(
      (*other)->GetResource(w, "a", "team-a").error().Text(),
      R"(no kind "Widget" is registered for version "example.dev/v1" in the client's scheme)");
  EXPECT_TRUE(server->requests.empty());
}

TEST_F(ClientTest, GetWithPollOptionsRetriesAndReportsTheLastError) {
  auto c = connect();
  route({});
  LogCapture logs;
  Widget w;
  // With poll options a 404 is retried. Reads fall at 0, 2, 4, 6 and 8 s, which makes five; the
  // limit at 10 s brings no sixth.
  auto st = c->GetResource(w, "a", "team-a", nullptr, PollOptions{2s, 10s});
  ASSERT_FALSE(st);
  EXPECT_TRUE(util::IsNotFound(st.error()));
  EXPECT_EQ(server->requests.size(), 5u);
  EXPECT_EQ(logs.lines.front().level, 4);
  EXPECT_EQ(logs.lines.front().text, "waiting for resource a of type Widget to be up and running");

  // A readiness check that never passes lasts the whole timeout.
  route({{"GET /apis/example.dev/v1/namespaces/team-a/widgets/a",
          JSONResponse(200, widgetJSON("a", "team-a"))}});
  TimePoint before = clock.now;
  // The object is readable from the start, so only the check keeps the wait going, and the check's
  // own last error is what the caller receives.
  st = c->GetResource<Widget>(
      w, "a", "team-a", [](const Widget&) { return util::Status(util::Failf("not ready yet")); },
      PollOptions{1s, 5s});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "not ready yet");
  EXPECT_EQ(clock.now - before, 5s);
}

TEST_F(ClientTest, ListPassesOptionsAndWrapsErrors) {
  auto c = connect();
  route({{"GET /apis/example.dev/v1/namespaces/ns1/"
          "widgets?labelSelector=a%3Db%2Cc%21%3Dd&fieldSelector=metadata.name%3Dx",
          JSONResponse(200, "{\"items\":[" + widgetJSON("x", "ns1") + "]}")},
         {"GET /apis/example.dev/v1/widgets", JSONResponse(200, R"({"items":[]})")},
         {"GET "
          "/apis/example.dev/v1/namespaces/team-a/"
          "widgets?labelSelector=cluster.x-k8s.io%2Fcluster-name%3Dc1",
          JSONResponse(200, "{\"items\":[" + widgetJSON("y", "team-a") + "]}")}});
  WidgetList l;
  // The selector text a=b,c!=d has to arrive percent-encoded as a%3Db%2Cc%21%3Dd, since a bare =
  // or , would be ambiguous in the query. The handler matches the whole path, so a different
  // encoding or parameter order gives a 404.
  ASSERT_TRUE(c->ListResources(l, {.Namespace = "ns1",
                                   .LabelSelector = SelectorFromLabels({{"a", "b"}}) + ",c!=d",
                                   .FieldSelector = "metadata.name=x"}));
  ASSERT_EQ(l.items.size(), 1u);
  EXPECT_EQ(l.items[0].metadata.name, "x");
  // For a list, no namespace means all of them, while GetResource takes an empty one as the
  // context's. The list passed in still holds the previous item, so this also shows that old
  // contents are replaced.
  ASSERT_TRUE(c->ListResources(l));  // all namespaces
  EXPECT_TRUE(l.items.empty());
  // Here an empty namespace does mean the context's, team-a, and the cluster name turns into a
  // label selector whose slash is sent as %2F.
  ASSERT_TRUE(c->GetResourceList(l, "c1", ""));
  ASSERT_EQ(l.items.size(), 1u);

  // No route exists for this namespace. The error gains a prefix naming the list type but must
  // still be recognised as not-found.
  auto st = c->ListResources(l, {.Namespace = "other", .LabelSelector = "", .FieldSelector = ""});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("failed to list WidgetList: "));
  EXPECT_TRUE(util::IsNotFound(st.error()));
}

TEST_F(ClientTest, CreateUpdateDeleteAndTheirMessages) {
  auto c = connect();
  std::string base = "/apis/example.dev/v1/namespaces/ns1/widgets";
  route({{"POST " + base, JSONResponse(201, widgetJSON("a", "ns1", "11"))},
         {"PUT " + base + "/a", JSONResponse(200, widgetJSON("a", "ns1", "12"))},
         {"DELETE " + base + "/a", JSONResponse(200, R"({"kind":"Status","status":"Success"})")}});
  Widget w;
  w.metadata.name = "a";
  w.metadata.namespace_ = "ns1";
  ASSERT_TRUE(c->CreateResource(w, "a", "ns1"));
  EXPECT_EQ(w.metadata.resourceVersion, "11");  // filled from the server's answer
  // The spec and metadata come from the record; these two members were added on the way out.
  auto sent = util::ParseJSON(server->requests[0].body);
  EXPECT_EQ((*sent)["apiVersion"], "example.dev/v1");
  EXPECT_EQ((*sent)["kind"], "Widget");
  EXPECT_EQ(server->requests[0].contentType, "application/json");
  // The record now carries version 11 from the create, and the update's answer overwrites it in
  // turn.
  ASSERT_TRUE(c->UpdateResource(w, "a", "ns1"));
  EXPECT_EQ(w.metadata.resourceVersion, "12");
  ASSERT_TRUE(c->DeleteResource(w));
  EXPECT_EQ(server->requests[2].method, "DELETE");
  EXPECT_EQ(server->requests[2].path, base + "/a");

  route(
      {{"POST " + base,
        StatusResponse(409, "AlreadyExists", R"(widgets.example.dev \"a\" already exists)")},
       {"PUT " + base + "/a",
        StatusResponse(409, "Conflict",
                       "Operation cannot be fulfilled on widgets.example.dev \\\"a\\\": the object "
                       "has been modified; please apply your changes to the latest version and "
                       "try again")}});
  // The record still says ns1/a and decides the path, so the route matches, while the two
  // arguments appear only in the error text. Passing different values makes the separate roles
  // visible.
  auto cr = c->CreateResource(w, "name-arg", "ns-arg");
  ASSERT_FALSE(cr);
  EXPECT_EQ(cr.error().Text(),
            "error while creating object for \"example.dev/v1, Kind=Widget\" ns-arg/name-arg: "
            "widgets.example.dev \"a\" already exists");
  EXPECT_TRUE(util::IsAlreadyExists(cr.error()));
  server->requests.clear();
  auto up = c->UpdateResource(w, "a", "ns1");
  ASSERT_FALSE(up);
  EXPECT_TRUE(up.error().Text().starts_with(
      "error while creating object for \"example.dev/v1, Kind=Widget\" ns1/a: Operation cannot be "
      "fulfilled"));
  EXPECT_TRUE(util::IsConflict(up.error()));
  EXPECT_EQ(server->requests.size(), 1u);  // a conflict is not retried
  // The second table has no DELETE entry, so the deletion gets the fallback 404. DeleteResource
  // reports it as an error; a caller that does not mind a missing object has to test for not-found
  // itself.
  auto del = c->DeleteResource(w);
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().Text(), "failed to delete Widget: widgets.example.dev \"a\" not found");
  EXPECT_TRUE(util::IsNotFound(del.error()));

  // Create does not fall back to the context's namespace as GetResource does; a namespaced object
  // has to name its own.
  Widget noNamespace;
  noNamespace.metadata.name = "a";
  EXPECT_EQ(
      c->CreateResource(noNamespace, "a", "").error().Text(),
      "error while creating object for \"example.dev/v1, Kind=Widget\" /a: Widget objects are "
      "namespaced, and the object names no namespace");
}

TEST_F(ClientTest, RetryAfterIsFollowedCappedAndLimited) {
  auto c = connect();
  std::string base = "/apis/example.dev/v1/namespaces/ns1/widgets";
  // Each case scripts the answers that come before a final 201, and states how many requests and
  // which sleeps they must cause. In the last case the first request and ten retries make 11
  // requests with 10 sleeps between them, and the eleventh 429 is returned as the error.
  struct Case {
    std::string name;
    std::vector<std::pair<long, std::string>> answers;  // status, Retry-After; then 201
    bool ok;
    size_t requests;
    std::vector<Duration> sleeps;
  } cases[] = {
      {"two 429s then success", {{429, "1"}, {429, "2"}}, true, 3, {1s, 2s}},
      {"a 503 with the header", {{503, "0"}}, true, 2, {0s}},
      {"a long wait is capped", {{429, "86400"}}, true, 2, {60s}},
      {"a 500 without the header", {{500, ""}}, false, 1, {}},
      {"a 404 with the header", {{404, "1"}}, false, 1, {}},
      {"a date is not followed", {{429, "Wed, 21 Oct 2015 07:28:00 GMT"}}, false, 1, {}},
      {"eleven 429s", std::vector<std::pair<long, std::string>>(11, {429, "1"}), false, 11,
       std::vector<Duration>(10, 1s)},
  };
  for (const auto& tc : cases) {
    server->requests.clear();
    clock.sleeps.clear();
    // Counts the scripted answers already given. It is raised before the message is built, so the
    // last message ends in answers.size(), which the failing cases look for.
    size_t n = 0;
    server->handler = [&](const HTTPRequest&) -> util::Result<HTTPResponse> {
      if (n < tc.answers.size()) {
        auto [code, after] = tc.answers[n++];
        HTTPResponse r = StatusResponse(code, code == 429 ? "TooManyRequests" : "InternalError",
                                        "try again " + std::to_string(n));
        // Set apart from the status because both matter: 429 and 503 are repeated when this holds
        // a number of seconds, while a 404 with the same header is not.
        r.retryAfter = after;
        return r;
      }
      return JSONResponse(201, widgetJSON("a", "ns1", "11"));
    };
    Widget w;
    w.metadata.name = "a";
    w.metadata.namespace_ = "ns1";
    w.spec = util::Json{{"size", 7}};
    auto st = c->CreateResource(w, "a", "ns1");
    EXPECT_EQ(bool(st), tc.ok) << tc.name;
    if (!tc.ok) {
      // The last answer's error is returned.
      EXPECT_NE(st.error().Text().find("try again " + std::to_string(tc.answers.size())),
                std::string::npos)
          << tc.name << ": " << st.error().Text();
    }
    ASSERT_EQ(server->requests.size(), tc.requests) << tc.name;
    for (const auto& r : server->requests) {
      EXPECT_EQ(r.method, "POST") << tc.name;
      // A retry has to send the same body again, not an empty one or one rebuilt from an earlier
      // answer.
      EXPECT_EQ(r.body, server->requests[0].body) << tc.name;  // resent intact
      // 7 is the size set on the record above; the server's copy has 1, so finding 7 shows that
      // the caller's data was sent.
      EXPECT_NE(r.body.find(R"("size":7)"), std::string::npos) << tc.name;
    }
    // The sleeps show how the header is read: "0" still records a sleep of 0 s, and "86400" is cut
    // to 60 s.
    EXPECT_EQ(clock.sleeps, tc.sleeps) << tc.name;
  }
}

TEST_F(ClientTest, PatchReadsThenPatchesAndKeepsAnEmptyNamespace) {
  auto c = connect();
  std::string p = "/apis/example.dev/v1/namespaces/ns1/widgets/a";
  route({{"GET " + p, JSONResponse(200, widgetJSON("a", "ns1", "1"))},
         {"PATCH " + p, JSONResponse(200, widgetJSON("a", "ns1", "2"))}});
  Widget w;
  // The object is read before it is patched, so one call makes two requests, and the record ends
  // up with the version from the second.
  ASSERT_TRUE(c->PatchResource(w, "a", "ns1", R"({"spec":{"size":2}})", kMergePatchType));
  EXPECT_EQ(w.metadata.resourceVersion, "2");
  ASSERT_EQ(server->requests.size(), 2u);
  EXPECT_EQ(server->requests[1].method, "PATCH");
  EXPECT_EQ(server->requests[1].contentType, "application/merge-patch+json");
  EXPECT_EQ(server->requests[1].body, R"({"spec":{"size":2}})");

  server->requests.clear();
  // The empty namespace is used as given, which leads to a path without a namespace segment. The
  // read finds nothing there and the call ends before a PATCH is sent.
  auto st = c->PatchResource(w, "a", "", "{}", kMergePatchType);
  ASSERT_FALSE(st);
  EXPECT_EQ(server->requests[0].path,
            "/apis/example.dev/v1/widgets/a");  // not the current namespace
  EXPECT_TRUE(st.error().Text().starts_with("error reading \"example.dev/v1, Kind=Widget\" /a: "));

  route({{"GET " + p, JSONResponse(200, widgetJSON("a", "ns1"))},
         {"PATCH " + p, StatusResponse(422, "Invalid", "spec.size: Invalid value")}});
  // The read succeeds and the patch is rejected, so the error carries the "applying patch" prefix
  // instead of the "reading" one.
  st = c->PatchResource(w, "a", "ns1", "{}", kMergePatchType, PollOptions{1s, 2s});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "error while applying patch for \"example.dev/v1, Kind=Widget\" ns1/a: spec.size: "
            "Invalid value");
}

TEST_F(ClientTest, WaitForResourceDeletion) {
  auto c = connect();
  Widget w;
  route({});
  // A deletion wait has no default limit: without poll options it is refused before a request is
  // made.
  EXPECT_EQ(c->WaitForResourceDeletion<Widget>(w, "a", "ns1", nullptr, std::nullopt).error().Text(),
            "missing pollOptions");
  EXPECT_TRUE(server->requests.empty());
  // An object that is already absent counts as deleted, so a single read is enough. The empty
  // namespace again means the context's.
  ASSERT_TRUE(c->WaitForResourceDeletion<Widget>(w, "a", "", nullptr, PollOptions{1s, 5s}));
  ASSERT_EQ(server->requests.size(), 1u);
  EXPECT_EQ(server->requests[0].path, "/apis/example.dev/v1/namespaces/team-a/widgets/a");

  route({{"GET /apis/example.dev/v1/namespaces/ns1/widgets/a",
          JSONResponse(200, widgetJSON("a", "ns1"))}});
  TimePoint before = clock.now;
  // The object stays readable, so the wait uses up its 4 s and then reports its own message, there
  // being no server error to pass on.
  auto st = c->WaitForResourceDeletion<Widget>(w, "a", "ns1", nullptr, PollOptions{1s, 4s});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "resource is still present");
  EXPECT_EQ(clock.now - before, 4s);

  // Goes away on the third look.
  int looks = 0;
  server->handler = [&](const HTTPRequest&) -> util::Result<HTTPResponse> {
    if (++looks < 3) return JSONResponse(200, widgetJSON("a", "ns1"));
    return StatusResponse(404, "NotFound", "gone");
  };
  EXPECT_TRUE(c->WaitForResourceDeletion<Widget>(w, "a", "ns1", nullptr, PollOptions{1s, 10s}));
  EXPECT_EQ(looks, 3);
}

TEST_F(ClientTest, SecretValues) {
  auto c = connect();
  route(
      {{"GET /api/v1/namespaces/ns1/secrets/c1-kubeconfig",
        JSONResponse(
            200, R"({"metadata":{"name":"c1-kubeconfig"},"data":{"value":"a3ViZWNvbmZpZw=="}})")}});
  // The secret's name is the cluster's name with "-kubeconfig" added, the entry read is "value",
  // and the result is the base64 data decoded.
  auto v = c->GetKubeConfigForCluster("c1", "ns1", PollOptions{1s, 1s});
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(*v, "kubeconfig");
  // The secret exists but lacks the requested entry; the message has a fixed wording and does not
  // mention "other".
  auto missing = c->GetSecretValue("c1-kubeconfig", "other", "ns1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "Unable to obtain value field from secret's data");
  // Without poll options the wait lasts the operation timeout, 5 s apart.
  TimePoint before = clock.now;
  // A missing secret is waited for, since it may still be created. The fixture sets no operation
  // timeout, so the default of 1800 s applies.
  auto gone = c->GetSecretValue("nope", "value", "ns1");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(util::IsNotFound(gone.error()));
  EXPECT_EQ(clock.now - before, 1800s);
  EXPECT_EQ(clock.sleeps.back(), 5s);
}

TEST_F(ClientTest, UndecodableBodiesGiveClearErrors) {
  auto c = connect();
  route({{"GET /apis/example.dev/v1/namespaces/ns1/widgets/a",
          HTTPResponse{200, R"({"metadata":{"name":"a")", "application/json", ""}},
         {"GET /apis/example.dev/v1/namespaces/ns1/widgets/b", JSONResponse(200, R"({"spec":1})")},
         {"GET /api/v1/namespaces/ns1/configmaps",
          JSONResponse(200, R"({"items":[{"metadata":{"name":7}}]})")}});
  Widget w;
  // The body breaks off in the middle of the object, so parsing fails, and the error names the
  // request that brought it.
  auto st = c->GetResource(w, "a", "ns1");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with(
      "Get \"https://h:6443/apis/example.dev/v1/namespaces/ns1/widgets/a\": unable to decode the "
      "response from the server"))
      << st.error().Text();
  // This body is valid JSON that Widget::FromJSON rejects, so the error names the type instead of
  // the request.
  EXPECT_EQ(c->GetResource(w, "b", "ns1").error().Text(), "unable to decode Widget: no metadata");
  // The kind is named once.
  api::ConfigMapList list;
  // The wrong type sits deep in the list; the error gives the path to it, with the item's index,
  // so that it can be found in a long answer.
  EXPECT_EQ(c->ListResources(list, {.Namespace = "ns1", .LabelSelector = "", .FieldSelector = ""})
                .error()
                .Text(),
            "failed to list ConfigMapList: unable to decode ConfigMapList: items[0].metadata.name: "
            "expected string, got number");
}

TEST_F(ClientTest, KubeconfigBytesFromAClusterAreRestricted) {
  // An exec entry names a program for the client to run locally to obtain credentials. In a
  // kubeconfig that comes from a cluster, that choice would belong to whoever wrote the cluster's
  // data, so the entry is refused.
  std::string execUser = R"(current-context: w
clusters: [{name: c, cluster: {server: "https://w:6443"}}]
users: [{name: u, user: {exec: {apiVersion: client.authentication.k8s.io/v1, command: sh, args: ["-c", "touch /tmp/pwned"], interactiveMode: Never}}}]
contexts: [{name: w, context: {cluster: c, user: u}}]
)";
  auto c = NewClientFromKubeconfigBytes(execUser, "", options);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(),
            "unable to get client: Unable to set up rest config due to : the kubeconfig read from "
            "the cluster is refused: user \"u\" uses an exec credential plugin, but only inline "
            "credentials (certificate-authority-data, client-certificate-data, client-key-data, "
            "token) are accepted");
  // The refusal precedes the creation of a transport, and so the first request as well.
  EXPECT_EQ(server->transportsMade, 0);

  // Contains inline data only, the form that is accepted from a cluster.
  std::string inlineToken = R"(current-context: w
clusters: [{name: c, cluster: {server: "https://w:6443", certificate-authority-data: Q0E=}}]
users: [{name: u, user: {token: wtok}}]
contexts: [{name: w, context: {cluster: c, user: u, namespace: wl}}]
)";
  auto ok = NewClientFromKubeconfigBytes(inlineToken, "", options);
  ASSERT_TRUE(ok) << ok.error().Text();
  // Inline certificate data is base64 in the kubeconfig and must reach the transport decoded.
  EXPECT_EQ(server->configs.back().caData, "CA");
  EXPECT_EQ(server->configs.back().bearerToken, "wtok");
  // With no file to read again, the namespace comes from the bytes the client was built from, and
  // the reported file name is empty.
  EXPECT_EQ(*(*ok)->GetCurrentNamespace(), "wl");
  EXPECT_EQ((*ok)->GetCurrentKubeconfigFile(), "");
}

TEST(RateLimiter, BurstThenSteadyRate) {
  FakeClock clock;
  // 200 per second with a burst of 200: the first 200 calls pass without sleeping, and after that
  // one call becomes free every 1/200 s, which is 5 ms.
  RateLimiter l(200, 200, clock);
  for (int i = 0; i < 200; ++i) l.Wait();
  EXPECT_TRUE(clock.sleeps.empty());
  // Each of these two sleeps earns exactly the one token its call uses up, so the second has to
  // wait the full 5 ms again.
  l.Wait();
  l.Wait();
  ASSERT_EQ(clock.sleeps.size(), 2u);
  EXPECT_EQ(clock.sleeps[0], 5ms);
  EXPECT_EQ(clock.sleeps[1], 5ms);
  clock.now += 1s;  // a quiet second refills the bucket
  // One second at 200 per second gives back 200 tokens, so a whole burst passes and the number of
  // sleeps stays at 2.
  for (int i = 0; i < 200; ++i) l.Wait();
  EXPECT_EQ(clock.sleeps.size(), 2u);
}

}  // namespace
}  // namespace drel::kube

namespace drel::kube {
namespace {

using namespace std::chrono_literals;

TEST_F(ClientTest, ClustersAndPackageInstalls) {
  auto c = connect();
  route(
      {{"GET /apis/cluster.x-k8s.io/v1beta2/namespaces/ns1/clusters",
        JSONResponse(200, R"({"items":[{"metadata":{"name":"c1"}},{"metadata":{"name":"c2"}}]})")},
       {"GET /apis/packaging.korvath.dev/v1alpha1/namespaces/ns1/packageinstalls/p",
        JSONResponse(
            200,
            R"({"metadata":{"name":"p"},"status":{"conditions":[{"type":"Reconciling","status":"True"}]}})")}});
  auto clusters = c->ListClusters("ns1");
  ASSERT_TRUE(clusters) << clusters.error().Text();
  ASSERT_EQ(clusters->size(), 2u);
  EXPECT_EQ((*clusters)[1].metadata.name, "c2");

  TimePoint before = clock.now;
  // A timeout of zero selects the default of 1500 s. The only condition is Reconciling, which
  // decides neither way, so the package is polled every 10 s until that limit.
  auto st = c->WaitForPackageInstall("p", "ns1", 0s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "waiting for 'p' Package to be installed");
  EXPECT_EQ(clock.now - before, 1500s);
  EXPECT_EQ(clock.sleeps.back(), 10s);
}

TEST(VerifyPackageInstall, FirstDecidingConditionWins) {
  // Parses the text through the same FromJSON the client uses. Both results are dereferenced
  // unchecked, so the conditions passed in have to be valid JSON.
  auto pkgi = [](std::string conds) {
    return *api::PackageInstall::FromJSON(*util::ParseJSON(
        R"({"metadata":{"name":"p"},"status":{"usefulErrorMessage":"bad values","conditions":)" +
        conds + "}}"));
  };
  // The conditions are gone through in order, and the first one whose type is decisive settles the
  // outcome. Its status is not considered: ReconcileFailed with "False" still fails, although a
  // success follows it.
  EXPECT_EQ(
      VerifyPackageInstallReconciledSuccessfully(
          pkgi(
              R"([{"type":"ReconcileFailed","status":"False"},{"type":"ReconcileSucceeded","status":"True"}])"))
          .error()
          .Text(),
      "package reconciliation failed. package: p, reason: bad values");
  EXPECT_TRUE(VerifyPackageInstallReconciledSuccessfully(
      pkgi(R"([{"type":"ReconcileSucceeded","status":"False"},{"type":"ReconcileFailed"}])")));
  // The function accepts any object, so a type other than a package install has to be reported at
  // run time.
  EXPECT_EQ(VerifyPackageInstallReconciledSuccessfully(api::ConfigMap{}).error().Text(),
            "invalid type: ConfigMap during VerifyPackageInstallReconcilledSuccessfully");
}

namespace watching {

// A watch that stays open for d on the fake clock, a second at a time, unless
// the client ends it first; true when it ran the whole time.
bool openFor(FakeClock& clock, Duration d, const StreamHandlers& h) {
  // The clock moves before the client is asked, so a client that stops at its limit is noticed in
  // the very second the limit falls.
  for (Duration ran{}; ran < d; ran += 1s) {
    clock.now += 1s;
    if (!h.keepGoing()) return false;
  }
  return true;
}

// Reads the limit the client put in the query: 15 is the length of "timeoutSeconds=", and the
// number ends at the next non-digit. Without the parameter the result is 0, for which openFor
// returns at once.
std::chrono::seconds limitOf(const HTTPRequest& r) {
  size_t at = r.path.find("timeoutSeconds=");
  return std::chrono::seconds(at == std::string::npos ? 0 : std::stoi(r.path.substr(at + 15)));
}

// The newline ends the event; watch events arrive as one JSON object per line, and the client
// needs it to know an event is complete.
std::string event(const std::string& type, const std::string& object) {
  return R"({"type":")" + type + R"(","object":)" + object + "}\n";
}

}  // namespace watching

// Between its reads a wait watches the object; whatever the watch does, the
// reads at the interval go on as without it.
TEST_F(ClientTest, AWaitWhoseWatchBringsNothingReadsAtTheInterval) {
  using Streamer =
      std::function<util::Result<HTTPResponse>(const HTTPRequest&, const StreamHandlers&)>;
  struct Case {
    std::string name;
    Streamer watch;
    // Three reads are made in each case. A watch that runs out or cannot connect is started again
    // after each read, which gives 3, while one the server refuses with 405 is not tried again,
    // which gives 1.
    size_t watches;  // watch requests made
  };
  const std::vector<Case> cases = {
      {"silent until its limit",
       [&](const HTTPRequest& r, const StreamHandlers& h) -> util::Result<HTTPResponse> {
         // Staying open for the limit the client asked for takes the clock right up to the next
         // read.
         watching::openFor(clock, watching::limitOf(r), h);
         return HTTPResponse{200, "", "application/json", ""};
       },
       3},
      {"refused by the server",
       [&](const HTTPRequest&, const StreamHandlers&) -> util::Result<HTTPResponse> {
         return StatusResponse(405, "MethodNotAllowed", "the server does not allow this method");
       },
       1},
      {"no connection",
       [&](const HTTPRequest&, const StreamHandlers&) -> util::Result<HTTPResponse> {
         // Fails without moving the clock, so the wait itself has to sleep out the rest of the
         // interval instead of reading again immediately.
         return util::Failf("connection refused");
       },
       3},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The previous case's handler refers to that case's locals.
    server->handler = nullptr;
    server->streamer = nullptr;
    auto c = connect();
    const std::string p = "/apis/example.dev/v1/namespaces/ns1/widgets/a";
    // Holds the time of each read since the start; its length also serves as the object's version,
    // so each read returns a new one.
    std::vector<Duration> reads;
    TimePoint start = clock.now;
    server->handler = [&](const HTTPRequest& r) -> util::Result<HTTPResponse> {
      if (r.path == p) reads.push_back(clock.now - start);
      return JSONResponse(200, widgetJSON("a", "ns1", std::to_string(reads.size())));
    };
    server->streamer = tc.watch;
    Widget w;
    auto st = c->WaitForResourceDeletion<Widget>(w, "a", "ns1", nullptr, PollOptions{10s, 30s});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "resource is still present");
    // Reads come at 0, 10 and 20 s. The limit at 30 s ends the wait before a fourth, whatever the
    // watch did in between.
    EXPECT_EQ(reads, (std::vector<Duration>{0s, 10s, 20s}));
    EXPECT_EQ(clock.now - start, 30s);
    EXPECT_EQ(server->requests.size(), 3 + tc.watches);
  }
}

TEST_F(ClientTest, AWaitEndsOnTheWatchedChange) {
  auto c = connect();
  const std::string p = "/apis/example.dev/v1/namespaces/ns1/widgets/a";
  int reads = 0;
  server->handler = [&](const HTTPRequest& r) -> util::Result<HTTPResponse> {
    if (r.path == p) reads++;
    return JSONResponse(200, widgetJSON("a", "ns1", "7"));
  };
  // The deletion, three seconds on.
  std::vector<std::string> watched;
  server->streamer = [&](const HTTPRequest& r,
                         const StreamHandlers& h) -> util::Result<HTTPResponse> {
    watched.push_back(r.path);
    // The event is sent only if the client kept the watch open for the full three seconds.
    if (watching::openFor(clock, 3s, h)) {
      h.data(watching::event("DELETED", widgetJSON("a", "ns1", "8")));
    }
    return HTTPResponse{200, "", "application/json", ""};
  };
  TimePoint start = clock.now;
  Widget w;
  ASSERT_TRUE(c->WaitForResourceDeletion<Widget>(w, "a", "ns1", nullptr, PollOptions{10s, 60s}));
  // The event ends the wait at 3 s instead of at the next read at 10 s, and it is taken as proof
  // by itself: there is no second read to confirm it.
  EXPECT_EQ(clock.now - start, 3s);
  EXPECT_EQ(reads, 1);
  // The watch starts at version 7, the one the read returned, so no change between the read and
  // the watch is lost. It covers only the named object, and its limit equals the 10 s interval, so
  // it ends when the next read is due.
  EXPECT_EQ(watched, (std::vector<std::string>{
                         "/apis/example.dev/v1/namespaces/ns1/widgets?allowWatchBookmarks=true&"
                         "fieldSelector=metadata.name%3Da&resourceVersion=7&timeoutSeconds=10&"
                         "watch=true"}));

  // A readiness check passes on the state the change brings, split over
  // two pieces of the stream; a bookmark before it changes nothing.
  reads = 0;
  server->streamer = [&](const HTTPRequest&,
                         const StreamHandlers& h) -> util::Result<HTTPResponse> {
    watching::openFor(clock, 2s, h);
    // A bookmark carries a version but no spec, so it must not be handed to the check as if it
    // were the widget.
    h.data(watching::event("BOOKMARK", R"({"metadata":{"resourceVersion":"8"}})"));
    std::string e = watching::event(
        "MODIFIED",
        R"({"metadata":{"name":"a","namespace":"ns1","resourceVersion":"9"},"spec":{"size":2}})");
    // The first piece ends in the middle of the line; the client has to keep it until the rest
    // arrives.
    h.data(e.substr(0, 20));
    h.data(e.substr(20));
    return HTTPResponse{200, "", "application/json", ""};
  };
  start = clock.now;
  // The read returns size 1, so the check fails at first and only the event with size 2 can
  // satisfy it.
  auto sizeTwo = [](const Widget& x) -> util::Status {
    if (x.spec.value("size", 0) != 2) return util::Failf("size is not 2 yet");
    return {};
  };
  ASSERT_TRUE(c->GetResource<Widget>(w, "a", "ns1", sizeTwo, PollOptions{10s, 60s}));
  EXPECT_EQ(clock.now - start, 2s);
  EXPECT_EQ(reads, 1);
  // The record was filled from the event, version 9, and not from the read, which returned 7.
  EXPECT_EQ(w.metadata.resourceVersion, "9");
}

// A watch that breaks or whose version has expired is followed by a read and
// a new watch from what that read saw; an object that is not there yet is
// watched from its present state.
TEST_F(ClientTest, AWaitWatchesAgainAfterABreak) {
  auto c = connect();
  const std::string p = "/apis/example.dev/v1/namespaces/ns1/widgets/a";
  std::vector<Duration> reads;
  TimePoint start = clock.now;
  server->handler = [&](const HTTPRequest& r) -> util::Result<HTTPResponse> {
    if (r.path != p) return StatusResponse(404, "NotFound", "no");
    reads.push_back(clock.now - start);
    // Only the first read misses. Later ones succeed, with the number of reads so far as the
    // version.
    if (reads.size() == 1) return StatusResponse(404, "NotFound", "widgets \\\"a\\\" not found");
    return JSONResponse(200, widgetJSON("a", "ns1", std::to_string(reads.size())));
  };
  std::vector<std::string> versions;
  server->streamer = [&](const HTTPRequest& r,
                         const StreamHandlers& h) -> util::Result<HTTPResponse> {
    size_t at = r.path.find("resourceVersion=");
    // Takes one character after the 16 of "resourceVersion=", which is enough because the versions
    // here stay below 10. An absent parameter is recorded as an empty string.
    versions.push_back(at == std::string::npos ? "" : r.path.substr(at + 16, 1));
    // The request has already been recorded, so the first watch gets case 1; clearing versions
    // later starts the sequence over.
    switch (versions.size()) {
      case 1:  // cut after two seconds
        watching::openFor(clock, 2s, h);
        return HTTPResponse{200, "", "application/json", ""};
      case 2:  // the version read is too old already
        h.data(watching::event("ERROR", R"({"kind":"Status","code":410,"reason":"Expired"})"));
        return HTTPResponse{200, "", "application/json", ""};
      default:
        watching::openFor(clock, 1s, h);
        h.data(watching::event("DELETED", widgetJSON("a", "ns1", "4")));
        return HTTPResponse{200, "", "application/json", ""};
    }
  };
  Widget w;
  // The widget is missing at first: the wait goes on until it can be read.
  ASSERT_TRUE(c->GetResource<Widget>(w, "a", "ns1", nullptr, PollOptions{10s, 60s}));
  // The missing widget is watched without a version. When that watch is cut at 2 s, a read follows
  // at once, not at 10 s, and finds the object.
  EXPECT_EQ(reads, (std::vector<Duration>{0s, 2s}));
  EXPECT_EQ(versions, (std::vector<std::string>{""}));

  // A deletion wait over a cut and an expiry.
  reads.clear();
  versions.clear();
  start = clock.now;
  server->handler = [&](const HTTPRequest& r) -> util::Result<HTTPResponse> {
    if (r.path == p) reads.push_back(clock.now - start);
    return JSONResponse(200, widgetJSON("a", "ns1", std::to_string(reads.size())));
  };
  ASSERT_TRUE(c->WaitForResourceDeletion<Widget>(w, "a", "ns1", nullptr, PollOptions{10s, 60s}));
  // The read at 0 s sees version 1, and its watch is cut at 2 s. The read then sees version 2,
  // whose watch reports expiry without time passing, so a third read also falls at 2 s. Its watch,
  // from version 3, brings the deletion one second later, at 3 s.
  EXPECT_EQ(reads, (std::vector<Duration>{0s, 2s, 2s}));
  EXPECT_EQ(versions, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(clock.now - start, 3s);
}

// What waiting cannot heal ends a wait at the first attempt, with its
// error; what may pass is tried again until the limit.
TEST_F(ClientTest, AWaitStopsOnErrorsNoWaitHeals) {
  util::Error certificate("Get \"https://h:6443/x\": SSL certificate problem: self-signed");
  // No HTTP answer exists for a failed certificate check, so the status is 0 and the reason alone
  // marks the error as one that waiting cannot heal.
  certificate.WithAPIStatus(0, std::string(kCertificateFailureReason));
  struct Case {
    std::string name;
    util::Result<HTTPResponse> answer;
    // Requests made by one wait of 3 s at a 1 s interval: 1 when the error ends it at once,
    // otherwise 3, at 0, 1 and 2 s.
    size_t attempts;
  };
  const std::vector<Case> cases = {
      {"unauthorized", StatusResponse(401, "Unauthorized", "Unauthorized"), 1},
      {"forbidden", StatusResponse(403, "Forbidden", "widgets is forbidden"), 1},
      {"certificate", util::Fail(certificate), 1},
      {"server error", StatusResponse(500, "InternalError", "etcd is down"), 3},
      {"too many requests", StatusResponse(429, "TooManyRequests", "slow down"), 3},
      {"connection refused", util::Failf("connection refused"), 3},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Removes the previous case's error answer, which would otherwise meet the /version poll
    // inside connect().
    server->handler = nullptr;
    auto c = connect();
    server->handler = [&](const HTTPRequest&) { return tc.answer; };
    Widget w;
    TimePoint start = clock.now;
    auto st = c->GetResource<Widget>(w, "a", "ns1", nullptr, PollOptions{1s, 3s});
    ASSERT_FALSE(st);
    EXPECT_EQ(server->requests.size(), tc.attempts);
    EXPECT_EQ(clock.now - start, tc.attempts == 1 ? 0s : 3s);
    // The deletion wait must sort errors the same way: a 401 or 403 does not show that the object
    // is gone, so it ends in failure and not in success.
    auto gone = c->WaitForResourceDeletion<Widget>(w, "a", "ns1", nullptr, PollOptions{1s, 3s});
    ASSERT_FALSE(gone);
    // The requests were not cleared in between, so both waits together give twice the count.
    EXPECT_EQ(server->requests.size(), 2 * tc.attempts);
  }
}

}  // namespace
}  // namespace drel::kube
