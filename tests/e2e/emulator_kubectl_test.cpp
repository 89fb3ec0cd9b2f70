// Fidelity of the emulator, checked with kubectl: every expectation below is
// what kubectl prints against a real Kubernetes API server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "e2e/emulator_fixture.h"
#include "e2e/harness/harness.h"
#include "util/json.h"

namespace drel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Runs the kubectl program against the emulator and compares its exit code and printed text, while
// emu_ reads the stored objects and the request log as a second view of the same server. Kubectl()
// runs one command and hands back the whole result; Ok() builds on it for commands that must
// succeed. The emulator is shared and not reset between tests, so tests keep their namespaced
// objects in namespaces of their own. The home directory is new for each test, so kubectl starts
// without cached discovery data.
class KubectlTest : public EmulatorSuite {
 protected:
  static void SetUpTestSuite() {
    EmulatorOptions o;
    // Defines both custom kinds used here: the namespaced Widget and the cluster-scoped Gadget.
    o.crds = {SourceDir() + "/tests/e2e/emulator_testdata/widgets.yaml"};
    StartEmulator(o);
  }

  // Runs kubectl once with the given arguments and standard input. An empty kubeconfig selects the
  // emulator's own file.
  RunResult Kubectl(std::vector<std::string> args, const std::string& stdinText = "",
                    const std::string& kubeconfig = "") {
    RunOptions o;
    o.args = std::move(args);
    o.env["KUBECONFIG"] = kubeconfig.empty() ? emu_->KubeconfigPath() : kubeconfig;
    o.home = home.Path();
    o.stdinText = stdinText;
    // Also bounds commands that wait, such as a delete held up by a finalizer; timedOut in the
    // result tells such an end from a normal exit.
    o.timeout = std::chrono::seconds(30);
    // Both names need the namespace: inside the class, Kubectl means this method and Run means a
    // member of testing::Test, and these hide the harness functions.
    return drel::e2e::Run(drel::e2e::Kubectl(), o);
  }
  // kubectl must succeed; returns its standard output.
  std::string Ok(std::vector<std::string> args, const std::string& stdinText = "") {
    // Passes a copy of args, which the failure message below still prints.
    auto r = Kubectl(args, stdinText);
    // EXPECT, because ASSERT can't be used in a function that returns a value. After a failure the
    // caller goes on with whatever kubectl printed.
    EXPECT_EQ(r.exitCode, 0) << "kubectl " << ::testing::PrintToString(args) << "\n" << r.err;
    return r.out;
  }

  TempDir home{"kubectl-home"};
};

TEST_F(KubectlTest, CreateGetAndSelectCustomResources) {
  emu_->CreateNamespace("kc-get");
  std::string yaml = R"(apiVersion: test.drel.dev/v1
kind: Widget
metadata: {name: small, namespace: kc-get, labels: {tier: web}}
spec: {size: 1}
---
apiVersion: test.drel.dev/v1
kind: Widget
metadata: {name: large, namespace: kc-get, labels: {tier: db}}
spec: {size: 30}
)";
  // One line for each document, in the order of the input.
  EXPECT_EQ(Ok({"create", "-f", "-"}, yaml),
            "widget.test.drel.dev/small created\nwidget.test.drel.dev/large created\n");
  // Lists come back sorted by name, so large stands before small although it was created second.
  std::string table = Ok({"get", "widgets", "-n", "kc-get"});
  // A printer column that finds nothing is a null cell, which kubectl leaves blank.
  EXPECT_THAT(table, MatchesRegex("NAME +SIZE +READY +AGE\n"
                                  "large +30 +[0-9]+s\n"
                                  "small +1 +[0-9]+s\n"));
  // The short name wd resolves to widgets through discovery, and the label selector leaves out
  // large.
  EXPECT_THAT(Ok({"get", "wd", "-n", "kc-get", "-l", "tier=web", "-o", "name"}),
              "widget.test.drel.dev/small\n");
  auto json = util::ParseJSON(Ok({"get", "widget", "large", "-n", "kc-get", "-o", "json"}));
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["spec"]["size"], 30);
  // The manifest sets no color; red is the schema's default.
  EXPECT_EQ((*json)["spec"]["color"], "red");
  EXPECT_EQ((*json)["metadata"]["generation"], 1);
  // Searches all namespaces, so no other test in this suite may leave a Widget labelled tier=db,
  // or the count of 1 below fails.
  auto list = util::ParseJSON(Ok({"get", "widgets", "-A", "-l", "tier in (db)", "-o", "json"}));
  ASSERT_TRUE(list);
  ASSERT_EQ((*list)["items"].size(), 1u);
  EXPECT_EQ((*list)["items"][0]["metadata"]["name"], "large");
  auto none = Kubectl({"get", "widgets", "-n", "kc-get", "-l", "tier=none"});
  // An empty list is a success with a note on standard error, unlike a get of a missing name,
  // which exits with 1.
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.err, "No resources found in kc-get namespace.\n");
}

TEST_F(KubectlTest, ApplyCreatesConfiguresAndLeavesUnchanged) {
  emu_->CreateNamespace("kc-apply");
  std::string v1 = R"(apiVersion: v1
kind: ConfigMap
metadata: {name: app, namespace: kc-apply}
data: {a: "1"}
---
apiVersion: test.drel.dev/v1
kind: Widget
metadata: {name: w, namespace: kc-apply}
spec: {size: 2}
)";
  // Drops key a, adds b and changes size from 2 to 3, so one apply has to remove, add and change
  // fields.
  std::string v2 = R"(apiVersion: v1
kind: ConfigMap
metadata: {name: app, namespace: kc-apply}
data: {b: "2"}
---
apiVersion: test.drel.dev/v1
kind: Widget
metadata: {name: w, namespace: kc-apply}
spec: {size: 3}
)";
  EXPECT_EQ(Ok({"apply", "-f", "-"}, v1),
            "configmap/app created\nwidget.test.drel.dev/w created\n");
  EXPECT_EQ(Ok({"apply", "-f", "-"}, v2),
            "configmap/app configured\nwidget.test.drel.dev/w configured\n");
  // The same manifest again gives an empty patch, which kubectl reports as unchanged.
  EXPECT_EQ(Ok({"apply", "-f", "-"}, v2),
            "configmap/app unchanged\nwidget.test.drel.dev/w unchanged\n");
  auto cm = emu_->Get("v1", "ConfigMap", "kc-apply", "app");
  ASSERT_TRUE(cm);
  // Key a is in the configuration that kubectl recorded at the first apply but not in v2, so apply
  // deletes it instead of leaving it as someone else's field.
  EXPECT_EQ((*cm)["data"], (Json{{"b", "2"}})) << "the three-way patch removed a";
  auto w = emu_->Get("test.drel.dev/v1", "Widget", "kc-apply", "w");
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)["spec"]["size"], 3);
  // Creation gives generation 1 and the new size 2; the unchanged apply adds nothing.
  EXPECT_EQ((*w)["metadata"]["generation"], 2);
}

TEST_F(KubectlTest, ReplaceWithAStaleObjectIsAConflict) {
  emu_->CreateNamespace("kc-replace");
  Ok({"create", "configmap", "app", "-n", "kc-replace", "--from-literal=a=1"});
  // The saved YAML includes the resourceVersion of this moment.
  std::string stale = Ok({"get", "configmap", "app", "-n", "kc-replace", "-o", "yaml"});
  // Any change will do here: it moves the resourceVersion on, so the replace below sends an
  // outdated one and is refused.
  Ok({"label", "configmap", "app", "-n", "kc-replace", "x=y"});
  TempDir dir;
  std::string file = dir.Write("stale.yaml", stale);
  auto r = Kubectl({"replace", "-f", file});
  EXPECT_EQ(r.exitCode, 1);
  // kubectl quotes the file name as it was given, hence the path in the expected text.
  EXPECT_EQ(r.err, "Error from server (Conflict): error when replacing \"" + file +
                       "\": Operation cannot be fulfilled on configmaps \"app\": the object has "
                       "been modified; please apply your changes to the latest version and try "
                       "again\n");
}

TEST_F(KubectlTest, PatchLabelAndAnnotate) {
  emu_->CreateNamespace("kc-patch");
  Ok({"create", "-f", "-"}, R"(apiVersion: test.drel.dev/v1
kind: Widget
metadata: {name: w, namespace: kc-patch}
spec: {size: 1}
)");
  EXPECT_EQ(Ok({"patch", "widget", "w", "-n", "kc-patch", "--type", "merge", "-p",
                R"({"spec":{"size":5}})"}),
            "widget.test.drel.dev/w patched\n");
  // A JSON patch replace needs an existing field. The manifest has no color, so this works only
  // because the default red was stored with the object.
  EXPECT_EQ(Ok({"patch", "widget", "w", "-n", "kc-patch", "--type", "json", "-p",
                R"([{"op":"replace","path":"/spec/color","value":"blue"}])"}),
            "widget.test.drel.dev/w patched\n");
  EXPECT_EQ(Ok({"label", "widget", "w", "-n", "kc-patch", "team=core"}),
            "widget.test.drel.dev/w labeled\n");
  EXPECT_EQ(Ok({"annotate", "widget", "w", "-n", "kc-patch", "note=hello"}),
            "widget.test.drel.dev/w annotated\n");
  auto w = emu_->Get("test.drel.dev/v1", "Widget", "kc-patch", "w");
  ASSERT_TRUE(w);
  // Compares the whole spec: size 5 comes from the merge patch, blue from the JSON patch, and
  // neither undid the other.
  EXPECT_EQ((*w)["spec"], (Json{{"color", "blue"}, {"size", 5}}));
  EXPECT_EQ((*w)["metadata"]["labels"]["team"], "core");
  EXPECT_EQ((*w)["metadata"]["annotations"]["note"], "hello");
  // The server refuses this one, by the schema's list of allowed values.
  auto bad = Kubectl({"patch", "widget", "w", "-n", "kc-patch", "--type", "merge", "-p",
                      R"({"spec":{"color":"green"}})"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err,
            "The Widget \"w\" is invalid: spec.color: Unsupported value: \"green\": supported "
            "values: \"red\", \"blue\"\n");
  // Here kubectl itself refuses, as the label is already set to core; its text therefore starts
  // with a plain error: and not with Error from server.
  auto exists = Kubectl({"label", "widget", "w", "-n", "kc-patch", "team=other"});
  EXPECT_EQ(exists.exitCode, 1);
  EXPECT_EQ(exists.err, "error: 'team' already has a value (core), and --overwrite is false\n");
}

TEST_F(KubectlTest, DeleteAndNotFound) {
  emu_->CreateNamespace("kc-delete");
  Ok({"create", "configmap", "gone", "-n", "kc-delete"});
  EXPECT_EQ(Ok({"delete", "configmap", "gone", "-n", "kc-delete"}), "configmap \"gone\" deleted\n");
  auto r = Kubectl({"get", "configmap", "gone", "-n", "kc-delete"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error from server (NotFound): configmaps \"gone\" not found\n");
  // A custom resource is named with its group, widgets.test.drel.dev, while the core configmaps
  // above stands alone.
  auto again = Kubectl({"delete", "widget", "gone", "-n", "kc-delete"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "Error from server (NotFound): widgets.test.drel.dev \"gone\" not found\n");
}

TEST_F(KubectlTest, DeleteWaitsUntilTheFinalizersAreGone) {
  emu_->CreateNamespace("kc-finalizer");
  // The finalizer makes the deletion take two steps: the delete only sets deletionTimestamp, and
  // the object goes once the finalizer is removed.
  Ok({"create", "-f", "-"}, R"(apiVersion: test.drel.dev/v1
kind: Widget
metadata: {name: held, namespace: kc-finalizer, finalizers: [test.drel.dev/hold]}
spec: {size: 1}
)");
  // kubectl deletes, then watches until the object is gone.
  auto deletion = std::async(std::launch::async, [&] {
    // Runs on its own thread because it blocks until the main thread removes the finalizer. The
    // future's destructor waits for it, so the captured references stay valid even if an ASSERT
    // below leaves the test early.
    return Kubectl({"delete", "widget", "held", "-n", "kc-finalizer"});
  });
  // Bounded by time, not by a count of reads: kubectl starts slowly on a busy machine.
  bool marked = false;
  // Longer than the 30 seconds Kubectl() gives the command, so the loop doesn't give up while
  // kubectl may still be running.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!marked && std::chrono::steady_clock::now() < deadline) {
    auto w = emu_->Get("test.drel.dev/v1", "Widget", "kc-finalizer", "held");
    // Tests w first, since a failed read has no object to look into.
    marked = w && (*w)["metadata"].contains("deletionTimestamp");
    // A pause between reads leaves the cores to kubectl and the emulator.
    if (!marked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(marked);
  // Must come after the mark is seen. Removed earlier, the finalizer would no longer hold the
  // object and kubectl would have nothing to wait for. Null in a merge patch deletes the field.
  auto r = emu_->Request("PATCH", "/apis/test.drel.dev/v1/namespaces/kc-finalizer/widgets/held",
                         R"({"metadata":{"finalizers":null}})", "application/merge-patch+json");
  ASSERT_EQ(r.status, 200) << r.body;
  // Waits for kubectl to end; a future's result can be taken only once.
  RunResult done = deletion.get();
  EXPECT_EQ(done.exitCode, 0) << done.err;
  EXPECT_FALSE(done.timedOut);
  EXPECT_EQ(done.out, "widget.test.drel.dev \"held\" deleted\n");
}

TEST_F(KubectlTest, ClusterScopedKinds) {
  EXPECT_EQ(Ok({"create", "clusterrole", "kc-reader", "--verb=get,list", "--resource=configmaps"}),
            "clusterrole.rbac.authorization.k8s.io/kc-reader created\n");
  EXPECT_EQ(
      Ok({"create", "clusterrolebinding", "kc-reader", "--clusterrole=kc-reader", "--user=alice"}),
      "clusterrolebinding.rbac.authorization.k8s.io/kc-reader created\n");
  // The ROLE column joins the kind and name of the role the binding refers to.
  EXPECT_THAT(Ok({"get", "clusterrolebinding", "kc-reader"}),
              MatchesRegex("NAME +ROLE +AGE\nkc-reader +ClusterRole/kc-reader +[0-9]+s\n"));
  // Cluster-scoped objects are read with an empty namespace.
  auto role = emu_->Get("rbac.authorization.k8s.io/v1", "ClusterRole", "", "kc-reader");
  ASSERT_TRUE(role);
  EXPECT_EQ((*role)["rules"][0]["verbs"], (Json{"get", "list"}));
  EXPECT_EQ(Ok({"create", "-f", "-"},
               "apiVersion: test.drel.dev/v1\nkind: Gadget\nmetadata: {name: kc-g}\n"),
            "gadget.test.drel.dev/kc-g created\n");
  EXPECT_THAT(Ok({"get", "gadgets"}), HasSubstr("kc-g"));
  EXPECT_EQ(Ok({"delete", "clusterrole", "kc-reader"}),
            "clusterrole.rbac.authorization.k8s.io \"kc-reader\" deleted\n");
}

TEST_F(KubectlTest, SecretDataRoundTrip) {
  Ok({"create", "namespace", "kc-secret"});
  Ok({"create", "secret", "generic", "creds", "-n", "kc-secret",
      "--from-literal=password=p@ss w0rd", "--from-literal=empty="});
  // The value is 9 bytes long, so its base64 form has 12 characters and no padding.
  EXPECT_EQ(Ok({"get", "secret", "creds", "-n", "kc-secret", "-o", "jsonpath={.data.password}"}),
            "cEBzcyB3MHJk");
  auto s = emu_->Get("v1", "Secret", "kc-secret", "creds");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["type"], "Opaque");
  EXPECT_EQ((*s)["data"]["empty"], "");
  // DATA is 2: the key with the empty value is stored and counted like the other.
  EXPECT_THAT(Ok({"get", "secrets", "-n", "kc-secret"}),
              MatchesRegex("NAME +TYPE +DATA +AGE\ncreds +Opaque +2 +[0-9]+s\n"));
}

TEST_F(KubectlTest, MissingNamespace) {
  // kubectl calls input read through -f - STDIN in its messages.
  auto r = Kubectl({"create", "-f", "-"},
                   "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: x, namespace: kc-nowhere}\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(
      r.err,
      "Error from server (NotFound): error when creating \"STDIN\": namespaces \"kc-nowhere\" "
      "not found\n");
}

TEST_F(KubectlTest, CredentialsAreRequired) {
  // (A user with no credentials at all makes kubectl prompt for a password
  // before any request; the emulator's 401 for such requests is checked in
  // emulator_test.)
  auto wrong = Kubectl({"--user", "emulator-token", "--token", "not-the-token", "get", "ns"});
  EXPECT_EQ(wrong.exitCode, 1);
  // With an empty discovery cache kubectl reports the failed discovery, as against any server.
  EXPECT_THAT(wrong.err, ::testing::EndsWith("error: You must be logged in to the server (the "
                                             "server has asked for the client to provide "
                                             "credentials)\n"));
  // The same user with the token from the kubeconfig is accepted, so the failure above comes from
  // the --token flag.
  auto token =
      Kubectl({"--context", "emulator-token", "get", "namespace", "default", "-o", "name"});
  EXPECT_EQ(token.exitCode, 0) << token.err;
  EXPECT_EQ(token.out, "namespace/default\n");
}

TEST_F(KubectlTest, StrictValidationOfUnknownFields) {
  emu_->CreateNamespace("kc-strict");
  // kubectl create asks for strict field validation by default, so the server rejects shape
  // instead of dropping it.
  auto r = Kubectl({"create", "-f", "-"}, R"(apiVersion: test.drel.dev/v1
kind: Widget
metadata: {name: w, namespace: kc-strict}
spec: {size: 1, shape: round}
)");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(
      r.err,
      "Error from server (BadRequest): error when creating \"STDIN\": Widget in version \"v1\" "
      "cannot be handled as a Widget: strict decoding error: unknown field \"spec.shape\"\n");
}

TEST_F(KubectlTest, ServerDryRunsChangeNothing) {
  emu_->CreateNamespace("kc-dry");
  Ok({"create", "configmap", "kept", "-n", "kc-dry", "--from-literal=a=1"});
  EXPECT_EQ(Ok({"create", "configmap", "ghost", "-n", "kc-dry", "--dry-run=server"}),
            "configmap/ghost created (server dry run)\n");
  EXPECT_FALSE(emu_->Get("v1", "ConfigMap", "kc-dry", "ghost"));
  EXPECT_EQ(Ok({"delete", "configmap", "kept", "-n", "kc-dry", "--dry-run=server"}),
            "configmap \"kept\" deleted (server dry run)\n");
  // Finds kept again, which shows that the dry-run delete just before left it in place.
  EXPECT_EQ(Ok({"delete", "configmaps", "--all", "-n", "kc-dry", "--dry-run=server"}),
            "configmap \"kept\" deleted (server dry run)\n");
  EXPECT_EQ(Ok({"label", "configmap", "kept", "-n", "kc-dry", "x=y", "--dry-run=server"}),
            "configmap/kept labeled (server dry run)\n");
  // kept was made with create, so kubectl may warn about the missing record of an earlier apply;
  // that goes to standard error, which Ok() leaves out of its result.
  EXPECT_EQ(Ok({"apply", "--dry-run=server", "-f", "-"},
               "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: kept, namespace: kc-dry}\n"
               "data: {a: \"2\"}\n"),
            "configmap/kept configured (server dry run)\n");
  auto kept = emu_->Get("v1", "ConfigMap", "kc-dry", "kept");
  ASSERT_TRUE(kept);
  // Still 1, not the 2 of the dry-run apply; the line below does the same check for the dry-run
  // label.
  EXPECT_EQ((*kept)["data"], (Json{{"a", "1"}}));
  EXPECT_FALSE((*kept)["metadata"].contains("labels"));
}

TEST_F(KubectlTest, ServerSideApplyIsRefusedClearly) {
  emu_->CreateNamespace("kc-ssa");
  // Server-side apply is a PATCH with a media type of its own. The emulator turns that type down,
  // and kubectl puts its own sentence around the server's message.
  auto r = Kubectl({"apply", "--server-side", "-f", "-"},
                   "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: s, namespace: kc-ssa}\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "error: Server-side apply not available on the server: (server-side apply is not "
            "supported by this server: the body of the request was in an unknown format - "
            "accepted media types include: application/json-patch+json, "
            "application/merge-patch+json, application/strategic-merge-patch+json)\n");
  EXPECT_FALSE(emu_->Get("v1", "ConfigMap", "kc-ssa", "s"));
}

TEST_F(KubectlTest, GetCustomResourceDefinitions) {
  // The pattern has to match the whole output, so the repeated groups take up the rows of other
  // definitions, such as gadgets.test.drel.dev.
  EXPECT_THAT(Ok({"get", "crd"}),
              MatchesRegex("NAME +CREATED AT\n"
                           "(.*\n)*"
                           "widgets.test.drel.dev +[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z\n"
                           "(.*\n)*"));
  auto crd = util::ParseJSON(Ok({"get", "crd", "gadgets.test.drel.dev", "-o", "json"}));
  ASSERT_TRUE(crd);
  EXPECT_EQ((*crd)["spec"]["scope"], "Cluster");
}

TEST_F(KubectlTest, ChunkedGetReadsEveryPage) {
  emu_->CreateNamespace("kc-chunk");
  std::string yaml;
  for (int i = 0; i < 5; i++) {
    // The last separator leaves an empty document at the end, which kubectl skips.
    yaml += "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: c" + std::to_string(i) +
            ", namespace: kc-chunk}\n---\n";
  }
  Ok({"create", "-f", "-"}, yaml);
  // Drops earlier entries, so the counts below cover just the two gets that follow.
  emu_->ClearRequests();
  EXPECT_EQ(Ok({"get", "configmaps", "-n", "kc-chunk", "--chunk-size=2", "-o", "name"}),
            "configmap/c0\nconfigmap/c1\nconfigmap/c2\nconfigmap/c3\nconfigmap/c4\n");
  EXPECT_THAT(Ok({"get", "configmaps", "-n", "kc-chunk", "--chunk-size=2"}),
              MatchesRegex("NAME +DATA +AGE\n(c[0-4] +0 +[0-9]+s\n){5}"));
  int lists = 0, continued = 0;
  Json log = emu_->Requests()["requests"];
  for (const auto& r : log) {
    // Skips other requests, such as the discovery calls that kubectl makes first.
    if (r["verb"] != "list" || r["path"] != "/api/v1/namespaces/kc-chunk/configmaps") continue;
    lists++;
    // A page after the first is asked for with the continue token of the page before it.
    if (r["query"].get<std::string>().find("continue=") != std::string::npos) continued++;
  }
  // Five objects in pages of 2 make pages of 2, 2 and 1. Two gets give 6 lists, and 2 follow-up
  // pages for each give the 4 below.
  EXPECT_EQ(lists, 6) << "three pages for each get";
  EXPECT_EQ(continued, 4);
}

}  // namespace
}  // namespace drel::e2e
