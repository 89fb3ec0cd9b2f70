// The cluster client against the emulator over real TLS.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "api/core.h"
#include "e2e/emulator_fixture.h"
#include "e2e/harness/harness.h"
#include "e2e/harness/oidc_issuer.h"
#include "kube/client.h"
#include "kube/client_factory.h"
#include "kube/kubeconfig.h"
#include "kube/rest_config.h"
#include "util/base64.h"
#include "util/file.h"

namespace drel::kube {
namespace {

using namespace std::chrono_literals;

// Wall-clock time, not the steady clock, because the value becomes a token expiry that is compared
// with real time. It is in whole seconds, so `unixNow() - 60` is a token that ran out a minute
// ago.
long long unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The emulator is shared by the whole suite, while `options`, `dir` and `written` start afresh
// because gtest builds a new fixture object for each test. State that could leak from one test to
// the next therefore sits in the emulator, which is why `SetUp` resets it first.
class KubeE2E : public e2e::EmulatorSuite {
 protected:
  static void SetUpTestSuite() { StartEmulator(); }
  void SetUp() override {
    emu_->Reset(false);
    // `NewClient` keeps trying to reach the server until the timeout. With 50 ms between tries and
    // 200 ms in all, tests that expect it to fail end quickly. A test that needs longer must raise
    // the timeout before it builds its client.
    options.GetClientInterval = 50ms;
    options.GetClientTimeout = 200ms;
  }

  // Uses EXPECT because gtest's ASSERT macros can't return from a function with a result. On
  // failure the test goes on and receives null, so callers check the pointer before using it.
  std::unique_ptr<Client> connect(const std::string& context = "") {
    auto c = NewClient(emu_->KubeconfigPath(), context, options);
    EXPECT_TRUE(c) << c.error().Text();
    return c ? std::move(*c) : nullptr;
  }

  // The emulator's kubeconfig changed by edit and written to a new file.
  std::string kubeconfigWith(const std::function<void(Kubeconfig&)>& edit) {
    // The edit is applied to a parsed copy, so the emulator's own kubeconfig stays as it was for
    // the tests that follow.
    auto cfg = LoadKubeconfigFile(emu_->KubeconfigPath());
    EXPECT_TRUE(cfg);
    edit(*cfg);
    // The counter keeps files apart within one test: the first call writes `kubeconfig-1`, the
    // second `kubeconfig-2`, so an earlier path stays valid after a later edit.
    return dir.Write("kubeconfig-" + std::to_string(++written), cfg->Serialize());
  }

  // Builds the object in memory only; nothing reaches the server until it is passed to
  // `CreateResource`. The fixed `k: v` entry is what tests read back to see that the body arrived.
  api::ConfigMap configMap(const std::string& ns, const std::string& name,
                           std::map<std::string, std::string> labels = {}) {
    api::ConfigMap cm;
    cm.metadata.name = name;
    cm.metadata.namespace_ = ns;
    cm.metadata.labels = std::move(labels);
    cm.data = {{"k", "v"}};
    return cm;
  }

  Options options;
  e2e::TempDir dir{"kube-e2e"};
  int written = 0;
};

// The steps build on each other: objects made early are listed, updated, patched and deleted
// later. The connection count at the end covers the whole sequence, so the refused requests must
// leave the connection usable too.
TEST_F(KubeE2E, ResourceOperationsOverOneConnection) {
  std::string ns = emu_->CreateNamespace("kube-crud");
  auto c = connect();
  ASSERT_TRUE(c);

  api::ConfigMap a = configMap(ns, "a", {{"app", "x"}});
  ASSERT_TRUE(c->CreateResource(a, "a", ns));
  // These fields were empty when the object was sent, so finding them set shows that the server's
  // answer is decoded back into the caller's object.
  EXPECT_FALSE(a.metadata.uid.empty());
  EXPECT_FALSE(a.metadata.resourceVersion.empty());
  api::ConfigMap b = configMap(ns, "b", {{"app", "y"}});
  ASSERT_TRUE(c->CreateResource(b, "b", ns));

  // A fresh object is used because `b` now carries metadata set by the server, and the clash
  // should come from the name alone.
  api::ConfigMap again = configMap(ns, "b");
  auto dup = c->CreateResource(again, "b", ns);
  ASSERT_FALSE(dup);
  EXPECT_TRUE(util::IsAlreadyExists(dup.error())) << dup.error().Text();
  // Only the client's prefix is compared; the server's own wording follows the colon and is left
  // open.
  EXPECT_TRUE(dup.error().Text().starts_with(
      "error while creating object for \"v1, Kind=ConfigMap\" " + ns + "/b: "));

  api::ConfigMap got;
  ASSERT_TRUE(c->GetResource(got, "a", ns));
  EXPECT_EQ(got.data.at("k"), "v");

  api::ConfigMapList list;
  ASSERT_TRUE(
      c->ListResources(list, {.Namespace = ns, .LabelSelector = "app=x", .FieldSelector = ""}));
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].metadata.name, "a");
  // The same list object is passed again. Two items, not three, shows that a new answer replaces
  // the earlier contents instead of being added to them.
  ASSERT_TRUE(c->ListResources(
      list, {.Namespace = ns, .LabelSelector = "app in (x,y)", .FieldSelector = ""}));
  EXPECT_EQ(list.items.size(), 2u);
  ASSERT_TRUE(c->ListResources(
      list, {.Namespace = ns, .LabelSelector = "", .FieldSelector = "metadata.name=b"}));
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].metadata.name, "b");

  // Update, then a stale update: the server's conflict comes back.
  api::ConfigMap stale = got;
  // Both copies hold the resourceVersion from the same read. The update moves `got` on to a newer
  // one and leaves `stale` behind, which is what makes the second write a conflict.
  got.data["k"] = "v2";
  ASSERT_TRUE(c->UpdateResource(got, "a", ns));
  EXPECT_NE(got.metadata.resourceVersion, stale.metadata.resourceVersion);
  stale.data["k"] = "lost";
  auto conflict = c->UpdateResource(stale, "a", ns);
  ASSERT_FALSE(conflict);
  EXPECT_TRUE(util::IsConflict(conflict.error())) << conflict.error().Text();
  // Reads again from the server, since the error alone would not prove that "lost" was never
  // stored.
  ASSERT_TRUE(c->GetResource(got, "a", ns));
  EXPECT_EQ(got.data.at("k"), "v2");

  // Merge patch.
  ASSERT_TRUE(c->PatchResource(got, "a", ns, R"({"data":{"p":"q"}})", kMergePatchType));
  // The patch names only `p`. A merge patch leaves other keys alone, so `k` must still be "v2",
  // and both values are seen in `got` without another read.
  EXPECT_EQ(got.data.at("p"), "q");
  EXPECT_EQ(got.data.at("k"), "v2");

  // Delete and wait.
  ASSERT_TRUE(c->DeleteResource(got));
  // A delete can be accepted before the object is gone, so this polls every 50 ms for at most 2 s.
  // The read below relies on the object having vanished.
  ASSERT_TRUE(
      c->WaitForResourceDeletion<api::ConfigMap>(got, "a", ns, nullptr, PollOptions{50ms, 2s}));
  auto gone = c->GetResource(got, "a", ns);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(util::IsNotFound(gone.error()));
  // Deleting something absent is reported as an error, not treated as success. The added "failed
  // to delete" prefix must not hide the cause: `IsNotFound` still recognises it.
  auto del = c->DeleteResource(got);
  ASSERT_FALSE(del);
  EXPECT_TRUE(util::IsNotFound(del.error()));
  EXPECT_TRUE(del.error().Text().starts_with("failed to delete ConfigMap: "));

  EXPECT_EQ(c->ConnectionsOpened(), 1);
}

TEST_F(KubeE2E, WaitForDeletionTimesOutWhileTheObjectStays) {
  std::string ns = emu_->CreateNamespace("kube-wait");
  auto c = connect();
  api::ConfigMap cm = configMap(ns, "stays");
  ASSERT_TRUE(c->CreateResource(cm, "stays", ns));
  // Nothing deletes the object, so the 20 ms polls go on until the 100 ms limit. The error is then
  // the wait's own message, as each read succeeded.
  auto st = c->WaitForResourceDeletion<api::ConfigMap>(cm, "stays", ns, nullptr,
                                                       PollOptions{20ms, 100ms});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "resource is still present");
}

TEST_F(KubeE2E, BearerTokenContextAndCurrentNamespace) {
  std::string ns = emu_->CreateNamespace("kube-token");
  // The namespace is written into the context, where both `GetCurrentNamespace` and requests with
  // an empty namespace pick it up.
  std::string path =
      kubeconfigWith([&](Kubeconfig& k) { k.contexts["emulator-token"]["namespace"] = ns; });
  auto c = NewClient(path, "emulator-token", options);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(*(*c)->GetCurrentNamespace(), ns);
  api::ConfigMap cm = configMap(ns, "t");
  ASSERT_TRUE((*c)->CreateResource(cm, "t", ns));
  ASSERT_TRUE((*c)->GetResource(cm, "t", ""));  // the context's namespace

  // The token holds a recognisable piece, "s3cr3t", so that the whole error text can be searched
  // for a leak further down.
  std::string bad = kubeconfigWith(
      [&](Kubeconfig& k) { k.users["emulator-token"]["token"] = "s3cr3t-rejected-token"; });
  // `NewClient` contacts the server before it returns, so a rejected token shows up here and not
  // at the first resource call.
  auto denied = NewClient(bad, "emulator-token", options);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(
      denied.error().Text().starts_with("unable to get client: Failed to invoke API on cluster : "))
      << denied.error().Text();
  EXPECT_EQ(denied.error().Text().find("s3cr3t"), std::string::npos);  // never shown
}

TEST_F(KubeE2E, ExecCredentialPluginRunsOncePerClient) {
  // The plugin's runs are counted through this file, whose path reaches the script in the
  // `PLUGIN_RUNS` variable.
  std::string runs = dir.File("plugin-runs");
  std::string path = kubeconfigWith([&](Kubeconfig& k) {
    // The plugin is handed the emulator's own token, so the credential it gives back is one the
    // server accepts. The v1 exec API requires `interactiveMode` to be set.
    k.users["exec-user"] = util::Json{
        {"exec",
         {{"apiVersion", "client.authentication.k8s.io/v1"},
          {"command", e2e::SourceDir() + "/tests/e2e/kube_testdata/exec-credential-plugin.sh"},
          {"env", util::Json::array({{{"name", "EMULATOR_TOKEN"}, {"value", emu_->Token()}},
                                     {{"name", "PLUGIN_RUNS"}, {"value", runs}}})},
          {"interactiveMode", "Never"}}}};
    k.contexts["exec"] = util::Json{{"cluster", "emulator"}, {"user", "exec-user"}};
  });
  auto c = NewClient(path, "exec", options);
  ASSERT_TRUE(c) << c.error().Text();
  api::NamespaceList nss;
  ASSERT_TRUE((*c)->ListResources(nss));
  ASSERT_TRUE((*c)->ListResources(nss));
  // Building the client and both lists all need a credential, yet a single "run" line is expected:
  // the first result is kept and reused.
  EXPECT_EQ(*util::ReadFile(runs), "run\n");
}

// A kubeconfig passed as bytes is held to stricter rules than one loaded from a path: the exec
// user that the previous test accepts is refused here. Each refusal must come from
// `NewClientFromKubeconfigBytes` itself, before a command runs or a file is used.
TEST_F(KubeE2E, KubeconfigBytesFromAClusterAreRestricted) {
  // The emulator's kubeconfig carries inline credentials only: accepted.
  auto bytes = util::ReadFile(emu_->KubeconfigPath());
  ASSERT_TRUE(bytes);
  auto ok = NewClientFromKubeconfigBytes(*bytes, "", options);
  ASSERT_TRUE(ok) << ok.error().Text();
  api::NamespaceList nss;
  EXPECT_TRUE((*ok)->ListResources(nss));

  // The command would create this file if it ran. Its absence at the end shows that the refusal
  // came before the command was started, not after.
  std::string marker = dir.File("exec-ran");
  auto cfg = Kubeconfig::Parse(*bytes);
  ASSERT_TRUE(cfg);
  // Replaces the whole entry of the user that the current context selects. An empty context
  // argument means that context, so the edited user is the one examined.
  cfg->users["emulator"] = util::Json{{"exec",
                                       {{"apiVersion", "client.authentication.k8s.io/v1"},
                                        {"command", "/bin/sh"},
                                        {"args", util::Json::array({"-c", "touch " + marker})},
                                        {"interactiveMode", "Never"}}}};
  auto refused = NewClientFromKubeconfigBytes(cfg->Serialize(), "", options);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("uses an exec credential plugin"), std::string::npos)
      << refused.error().Text();
  EXPECT_FALSE(util::PathExists(marker));

  // Parsing the original bytes again drops the exec edit, so this refusal can only be due to
  // `tokenFile`.
  cfg = Kubeconfig::Parse(*bytes);
  cfg->users["emulator"] = util::Json{{"tokenFile", "/etc/hostname"}};
  refused = NewClientFromKubeconfigBytes(cfg->Serialize(), "", options);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("uses the file path tokenFile"), std::string::npos);

  // An oidc user is refused even with an id-token the server would take:
  // its refresh would reach out to an issuer and write a file.
  std::string idToken = e2e::MakeIDToken(unixNow() + 3600, "from-a-secret");
  // With the token registered, the server would let this user in. A refusal therefore has to come
  // from the kind of entry and not from a failed login.
  emu_->AddToken(idToken, "oidc-from-a-secret");
  cfg = Kubeconfig::Parse(*bytes);
  cfg->users["emulator"] = util::Json{
      {"auth-provider",
       {{"name", "oidc"},
        {"config",
         {{"idp-issuer-url", "https://127.0.0.1:1"}, {"client-id", "c"}, {"id-token", idToken}}}}}};
  refused = NewClientFromKubeconfigBytes(cfg->Serialize(), "", options);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("uses an auth-provider plugin"), std::string::npos)
      << refused.error().Text();
}

// With KUBECONFIG naming several files, refreshed oidc tokens go back into
// the file whose users entry was used, and nowhere else; a client refreshes
// once, even when reaching the server takes more than one attempt.
TEST_F(KubeE2E, OIDCRefreshWritesBackIntoTheFileThatDefinedTheUser) {
  e2e::OIDCIssuer issuer;
  const std::string fresh = e2e::MakeIDToken(unixNow() + 3600, "refreshed");
  // The emulator must know the new token before the client is built, because the client presents
  // it on its very first request.
  emu_->AddToken(fresh, "oidc-refreshed");
  e2e::OIDCIssuer::Settings settings;
  // The issuer is set up for one exchange: "rt-1" goes in, `fresh` and "rt-2" come out. The third
  // file's "rt-third" differs from it, so taking the user from the wrong file would show.
  settings.refreshToken = "rt-1";
  settings.newIDToken = fresh;
  settings.newRefreshToken = "rt-2";
  issuer.Set(settings);
  // The id-token expired a minute ago, which forces a refresh. The issuer's CA is put inline so
  // that the client can verify the issuer's certificate during that refresh.
  auto oidcUser = [&](const std::string& refreshToken) {
    return util::Json{
        {"auth-provider",
         {{"name", "oidc"},
          {"config",
           {{"idp-issuer-url", issuer.URL()},
            {"client-id", settings.clientID},
            {"id-token", e2e::MakeIDToken(unixNow() - 60, "expired")},
            {"refresh-token", refreshToken},
            {"idp-certificate-authority-data", util::Base64Encode(issuer.CACert())}}}}}};
  };
  // The first file holds the cluster and context; the second the user; a
  // third defines the user again, too late to count.
  Kubeconfig first = *LoadKubeconfigFile(emu_->KubeconfigPath());
  // The users are removed so that the entry has to be found in a later file, which separates the
  // file that defines the user from the one that holds the context.
  first.users.clear();
  first.contexts = {{"oidc", util::Json{{"cluster", "emulator"}, {"user", "oidc-user"}}}};
  first.currentContext = "oidc";
  Kubeconfig second, third;
  second.users["oidc-user"] = oidcUser("rt-1");
  // An unrelated user in the same file, there to show that writing the tokens back keeps the
  // neighbouring entries.
  second.users["other"] = util::Json{{"token", "other-token"}};
  third.users["oidc-user"] = oidcUser("rt-third");
  std::string a = dir.Write("kc-a", first.Serialize());
  std::string b = dir.Write("kc-b", second.Serialize());
  std::string c = dir.Write("kc-c", third.Serialize());
  // Taken before the client exists, so the comparison at the end covers the full text of both
  // files and would catch even a rewrite with equal content but other formatting.
  std::string aText = *util::ReadFile(a), cText = *util::ReadFile(c);

  const char* old = std::getenv("KUBECONFIG");
  // Copied into a string because the pointer from `getenv` may no longer be valid once `setenv`
  // changes the variable.
  std::string saved = old != nullptr ? old : "";
  ::setenv("KUBECONFIG", (a + ":" + b + ":" + c).c_str(), 1);
  emu_->AddFault({{"count", 1}, {"code", 500}});  // the first reach of the server fails
  // The first attempt includes the token refresh; on a loaded machine it
  // alone can outlast the fixture's short deadline, leaving no second try.
  options.GetClientTimeout = 30s;
  // Both arguments are empty, so the paths come from `KUBECONFIG` and the context from the first
  // file's current context, "oidc".
  auto client = NewClient("", "", options);
  // The variable belongs to the whole process, so it is put back before the next ASSERT. A failed
  // ASSERT returns at once and would leave it changed for later tests.
  if (old != nullptr) {
    ::setenv("KUBECONFIG", saved.c_str(), 1);
  } else {
    ::unsetenv("KUBECONFIG");
  }
  ASSERT_TRUE(client) << client.error().Text();
  api::NamespaceList nss;
  ASSERT_TRUE((*client)->ListResources(nss));

  // Exchanging a refresh token is a POST, so other requests to the issuer, such as discovery,
  // don't count. The injected 500 forces a second attempt at the server, and that attempt must
  // reuse the token already fetched.
  int posts = 0;
  for (const auto& r : issuer.Requests()) posts += r.method == "POST";
  EXPECT_EQ(posts, 1);
  util::Json log = emu_->Requests();
  // As a set, this must hold exactly one name. A single logged request with the expired token, or
  // with no user at all, would add another entry and fail the comparison.
  std::set<std::string> users;
  for (const auto& r : log["requests"]) users.insert(r.value("user", ""));
  EXPECT_EQ(users, std::set<std::string>{"oidc-refreshed"});

  EXPECT_EQ(*util::ReadFile(a), aText);
  EXPECT_EQ(*util::ReadFile(c), cText);
  auto rewritten = LoadKubeconfigFile(b);
  ASSERT_TRUE(rewritten) << rewritten.error().Text();
  auto user = rewritten->User("oidc-user");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->authProvider->config["id-token"], fresh);
  // The issuer replaced the refresh token as well, so keeping "rt-1" in the file would leave the
  // next client with an outdated one.
  EXPECT_EQ(user->authProvider->config["refresh-token"], "rt-2");
  EXPECT_EQ(rewritten->User("other")->token, "other-token");
}

TEST_F(KubeE2E, UntrustedCertificateAndUnreachableServer) {
  // Without the emulator's CA the system trust store does not sign its certificate.
  std::string untrusted = kubeconfigWith(
      [](Kubeconfig& k) { k.clusters["emulator"].erase("certificate-authority-data"); });
  auto c = NewClient(untrusted, "", options);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Text().starts_with(
      "unable to get client: Failed to invoke API on cluster : Get \"" + emu_->URL() +
      "/version\": "))
      << c.error().Text();
  EXPECT_NE(c.error().Text().find("certificate"), std::string::npos) << c.error().Text();

  // Nothing is expected to listen on port 1 of the loopback address, so connections are refused at
  // once and the retry loop decides how long the call takes.
  std::string refusing = kubeconfigWith(
      [](Kubeconfig& k) { k.clusters["emulator"]["server"] = "https://127.0.0.1:1"; });
  auto start = std::chrono::steady_clock::now();
  c = NewClient(refusing, "", options);
  ASSERT_FALSE(c);
  // The bound is wide next to the fixture's 200 ms timeout. It shows that the attempts come to an
  // end, without depending on the speed of the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_NE(c.error().Text().find("Get \"https://127.0.0.1:1/version\": "), std::string::npos)
      << c.error().Text();
}

TEST_F(KubeE2E, ServerFaultsGiveClearErrors) {
  std::string ns = emu_->CreateNamespace("kube-faults");
  auto c = connect();
  api::ConfigMap cm = configMap(ns, "f");
  ASSERT_TRUE(c->CreateResource(cm, "f", ns));

  // A fault without a count fires once, so each block here starts with the previous fault already
  // used up.
  emu_->AddFault(
      {{"verb", "get"}, {"resource", "configmaps"}, {"name", "f"}, {"action", "nonjson"}});
  auto st = c->GetResource(cm, "f", ns);
  ASSERT_FALSE(st);
  EXPECT_NE(
      st.error().Text().find("the server responded with HTTP status 502 Bad Gateway and a body "
                             "that is not a Kubernetes Status"),
      std::string::npos)
      << st.error().Text();

  emu_->AddFault(
      {{"verb", "create"}, {"resource", "configmaps"}, {"action", "webhook"}, {"message", "no"}});
  api::ConfigMap d = configMap(ns, "d");
  st = c->CreateResource(d, "d", ns);
  ASSERT_FALSE(st);
  EXPECT_TRUE(util::IsDeniedRequestError(st.error())) << st.error().Text();

  // A waited read ends at once on a denial.
  emu_->AddFault(
      {{"verb", "get"}, {"resource", "configmaps"}, {"action", "webhook"}, {"count", -1}});
  st = c->GetResource(cm, "f", ns, nullptr, PollOptions{10ms, 10s});
  ASSERT_FALSE(st);
  // One of the two is the non-JSON read above, the other the denied read. Polling every 10 ms for
  // up to 10 s would have logged far more.
  EXPECT_EQ(emu_->RequestCount("get", "/api/v1/namespaces/" + ns + "/configmaps/f"), 2);
  emu_->ClearFaults();

  emu_->AddFault({{"verb", "get"},
                  {"resource", "configmaps"},
                  {"name", "f"},
                  {"action", "status"},
                  {"code", 403},
                  {"reason", "Forbidden"},
                  {"message", "configmaps \"f\" is forbidden"}});
  st = c->GetResource(cm, "f", ns);
  ASSERT_FALSE(st);
  // The server's message is passed on word for word with no prefix, and its reason stays available
  // on its own.
  EXPECT_EQ(st.error().Text(), "configmaps \"f\" is forbidden");
  EXPECT_EQ(st.error().Reason(), "Forbidden");

  // A read whose connection is dropped is asked again once, on a new
  // connection; dropped again, it fails; the client reconnects for the next.
  emu_->AddFault({{"verb", "get"}, {"resource", "configmaps"}, {"name", "f"}, {"action", "drop"}});
  EXPECT_TRUE(c->GetResource(cm, "f", ns));
  // Two drops use up the first try and its single repeat, so the call fails. The fault is then
  // spent, and the next read gets through.
  emu_->AddFault({{"verb", "get"},
                  {"resource", "configmaps"},
                  {"name", "f"},
                  {"action", "drop"},
                  {"count", 2}});
  EXPECT_FALSE(c->GetResource(cm, "f", ns));
  EXPECT_TRUE(c->GetResource(cm, "f", ns));
}

// The client's connection is close-on-exec by itself: a child this process
// starts by any road (not only a credential plugin, whose start also closes
// what it should not inherit) gets no handle on the server.
TEST_F(KubeE2E, TheConnectionIsCloseOnExec) {
  const int port = std::stoi(emu_->URL().substr(emu_->URL().rfind(':') + 1));
  // The descriptors of this process connected to the emulator, each with
  // whether it is close-on-exec.
  auto connections = [port] {
    std::map<int, bool> found;
    // The listing includes the descriptor that the iterator itself has open. It is not a socket,
    // so `getpeername` fails on it and it is skipped like other plain files.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      int fd = std::stoi(e.path().filename().string());
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      // The family is tested before the port because the cast to `sockaddr_in` only makes sense
      // for an IPv4 peer. The port is stored in network byte order, hence `ntohs`.
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
          peer.ss_family != AF_INET ||
          ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) != port) {
        continue;
      }
      int flags = ::fcntl(fd, F_GETFD);
      // `fcntl` gives -1 for a descriptor that is no longer open; such a value has every bit set
      // and would otherwise read as close-on-exec.
      if (flags >= 0) found[fd] = (flags & FD_CLOEXEC) != 0;
    }
    return found;
  };
  // Connections to the same port that exist before the client does are recorded, so that they are
  // not counted as the client's.
  std::map<int, bool> before = connections();
  auto c = connect();
  ASSERT_TRUE(c);
  int opened = 0;
  for (const auto& [fd, closeOnExec] : connections()) {
    if (before.contains(fd)) continue;
    ++opened;
    EXPECT_TRUE(closeOnExec) << "descriptor " << fd;
  }
  // The connection that read the server's version, kept for what follows.
  EXPECT_EQ(opened, 1);
}

TEST_F(KubeE2E, SilentServerFailsTheRequest) {
  // Built on the transport directly, with a short silence limit.
  auto cfg = LoadKubeconfigFile(emu_->KubeconfigPath());
  ASSERT_TRUE(cfg);
  auto rc = RESTConfigFromKubeconfig(*cfg, "", KubeconfigTrust::kLocalFile);
  ASSERT_TRUE(rc) << rc.error().Text();
  // Set before the transport is built from the config. This value also appears in the expected
  // error, as "0.3s".
  rc->idleTimeout = 300ms;
  auto t = NewCurlTransportFactory()->NewTransport(*rc);
  ASSERT_TRUE(t);
  // Proves that the transport works and opens its connection first, so the failure below is due to
  // silence and not to connecting.
  ASSERT_TRUE((*t)->Do({"GET", "/version", "", ""}));
  // The silence is noticed at the transport's next progress check (about one
  // a second); the server answers only well after the bound.
  const auto bound = 3s * e2e::kTimeFactor;
  // With a time factor of 1 the answer is held back for 5000 ms while the request must fail within
  // 3 s. Ending below the bound shows that the client didn't wait for the answer.
  emu_->AddFault({{"verb", "list"},
                  {"resource", "namespaces"},
                  {"action", "delay"},
                  {"delayMs", std::chrono::milliseconds(bound + 2s).count()}});
  auto start = std::chrono::steady_clock::now();
  auto r = (*t)->Do({"GET", "/api/v1/namespaces", "", ""});
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
  EXPECT_EQ(
      r.error().Text(),
      "Get \"" + emu_->URL() + "/api/v1/namespaces\": no data received from the server for 0.3s");
}

TEST_F(KubeE2E, RetryAfterIsFollowedForEveryRequest) {
  std::string ns = emu_->CreateNamespace("kube-retry-after");
  auto c = connect();
  ASSERT_TRUE(c);
  // Queues `count` answers with status 429 for creates of config maps. A `retryAfter` of "0" asks
  // for a repeat without delay, which keeps even the long run of retries short.
  auto throttle = [&](int count, const std::string& retryAfter) {
    util::Json f = {{"verb", "create"}, {"resource", "configmaps"},    {"action", "status"},
                    {"code", 429},      {"reason", "TooManyRequests"}, {"message", "slow down"},
                    {"count", count}};
    if (!retryAfter.empty()) f["retryAfter"] = retryAfter;
    emu_->AddFault(f);
  };
  std::string path = "/api/v1/namespaces/" + ns + "/configmaps";

  // Two throttled answers, then the create goes through with its body intact.
  throttle(2, "0");
  api::ConfigMap cm = configMap(ns, "after-two");
  ASSERT_TRUE(c->CreateResource(cm, "after-two", ns));
  EXPECT_EQ(emu_->RequestCount("create", path), 3);
  // Read back from the server because the create was sent three times; a body lost on a repeat
  // would show here as missing data.
  api::ConfigMap got;
  ASSERT_TRUE(c->GetResource(got, "after-two", ns));
  EXPECT_EQ(got.data.at("k"), "v");

  // Eleven: ten retries, then the last error.
  emu_->ClearRequests();
  throttle(11, "0");
  cm = configMap(ns, "after-eleven");
  auto st = c->CreateResource(cm, "after-eleven", ns);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("slow down"), std::string::npos) << st.error().Text();
  // One first try and ten retries make 11, which also uses up the queued answers.
  EXPECT_EQ(emu_->RequestCount("create", path), 11);
  emu_->ClearFaults();

  // A 500 without the header is not retried here.
  emu_->ClearRequests();
  emu_->AddFault({{"verb", "create"}, {"resource", "configmaps"}, {"action", "status"}});
  cm = configMap(ns, "no-header");
  ASSERT_FALSE(c->CreateResource(cm, "no-header", ns));
  // The fault fires once, so a retry would have succeeded and made this 2.
  EXPECT_EQ(emu_->RequestCount("create", path), 1);
}

TEST_F(KubeE2E, TLSHandshakeLimitFiresOnASilentListener) {
  // Accepts TCP (the kernel completes the connection) and never answers.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  // The port was left at zero in the bind, which lets the kernel choose a free one. `getsockname`
  // puts the chosen port into `a` for the URL.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string url = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  auto cfg = LoadKubeconfigFile(emu_->KubeconfigPath());
  ASSERT_TRUE(cfg);
  auto rc = RESTConfigFromKubeconfig(*cfg, "", KubeconfigTrust::kLocalFile);
  ASSERT_TRUE(rc);
  // Only the address changes; the rest still comes from the emulator's kubeconfig. Its
  // certificates play no part, since the listener never sends one.
  rc->host = url;
  // The limits are set far apart so that the elapsed time tells them apart: 1 s for the handshake
  // against 8 s for the others, with the 4 s check in between.
  rc->tlsHandshakeTimeout = 1s;
  rc->connectTimeout = 8s;
  rc->idleTimeout = 8s;
  auto t = NewCurlTransportFactory()->NewTransport(*rc);
  ASSERT_TRUE(t);
  auto start = std::chrono::steady_clock::now();
  auto r = (*t)->Do({"GET", "/version", "", ""});
  auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Get \"" + url + "/version\": TLS handshake timeout after 1s");
  EXPECT_LT(took, 4s);  // the handshake limit, not the connect or idle limit
}

}  // namespace
}  // namespace drel::kube
