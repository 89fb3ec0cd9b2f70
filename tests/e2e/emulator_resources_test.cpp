// The emulator's API behaviour, checked over HTTPS through the test harness.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "e2e/emulator_fixture.h"
#include "e2e/harness/harness.h"
#include "util/error.h"

namespace drel::e2e {
namespace {

using ::testing::HasSubstr;

// Checks how the emulator stores, validates, patches, lists and deletes objects, and how it words
// its errors. Typed calls such as Create, Get and List return a result that tests false on failure
// and then carries an error; Request gives the raw status, headers and body where the exact HTTP
// answer matters. Two tests open httplib clients of their own, one to control the credentials and
// one for parallel connections. The emulator is shared and not reset between tests, so tests that
// store Widgets first make a namespace of their own.
const char* kWidgets = "test.drel.dev/v1";

// Loads the definitions of Widget, which is namespaced, and Gadget, which is cluster-scoped.
// Objects left by one test stay visible to later ones, which matters for lists over all
// namespaces.
class EmulatorTest : public EmulatorSuite {
 protected:
  static void SetUpTestSuite() {
    EmulatorOptions o;
    o.crds = {SourceDir() + "/tests/e2e/emulator_testdata/widgets.yaml"};
    // Its start-up time is measured by bench/emulator_startup_bench.
    StartEmulator(o);
  }
};

// Builds the smallest valid Widget: size is required by the schema, while color is left out so
// that its default applies. The name isn't checked here, and the error cases use that to send
// empty and malformed ones.
Json Widget(const std::string& ns, const std::string& name, int size) {
  return Json{{"apiVersion", kWidgets},
              {"kind", "Widget"},
              {"metadata", {{"name", name}, {"namespace", ns}}},
              {"spec", {{"size", size}}}};
}

TEST_F(EmulatorTest, CreateSetsServerFieldsAndGetReturnsThem) {
  std::string ns = emu_->CreateNamespace("create-get");
  auto created = emu_->Create(Widget(ns, "w1", 3));
  ASSERT_TRUE(created) << created.error().Text();
  const Json& m = (*created)["metadata"];
  // The text form of a UUID: 32 hex digits and 4 hyphens.
  EXPECT_EQ(m["uid"].get<std::string>().size(), 36u);
  EXPECT_EQ(m["generation"], 1);
  std::string created_at = m["creationTimestamp"];
  EXPECT_TRUE(std::regex_match(created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << created_at;
  EXPECT_EQ((*created)["spec"]["color"], "red") << "schema default applied";
  auto got = emu_->Get(kWidgets, "Widget", ns, "w1");
  ASSERT_TRUE(got) << got.error().Text();
  // Compares the whole objects, so the answer to a create has to show exactly what was stored,
  // with defaults and server-set fields.
  EXPECT_EQ(*got, *created);
}

TEST_F(EmulatorTest, ResourceVersionIsOneCounterAcrossKinds) {
  std::string ns = emu_->CreateNamespace("rv-counter");
  auto a = emu_->Create(Widget(ns, "a", 1));
  auto b = emu_->Create(Json{{"apiVersion", "v1"},
                             {"kind", "ConfigMap"},
                             {"metadata", {{"name", "b"}, {"namespace", ns}}}});
  ASSERT_TRUE(a && b);
  // Versions are strings, so they are turned into numbers first; as text, 10 would sort before 9.
  EXPECT_GT(std::stoull((*b)["metadata"]["resourceVersion"].get<std::string>()),
            std::stoull((*a)["metadata"]["resourceVersion"].get<std::string>()));
}

TEST_F(EmulatorTest, ErrorsAreStatusObjectsAsKubernetesWritesThem) {
  std::string ns = emu_->CreateNamespace("errors");
  // Has to exist before the table runs: the rows for already exists and method not allowed both
  // use it.
  ASSERT_TRUE(emu_->Create(Widget(ns, "dup", 1)));
  // One request and the Status expected for it. The message needs to be only a part of the one
  // returned, so long texts can be cut short.
  struct Case {
    std::string name, method, path, body;
    int code;
    std::string reason, message;
  };
  std::string base = "/apis/test.drel.dev/v1/namespaces/" + ns + "/widgets";
  // The rows are independent, since each of these requests is refused or finds nothing. In the
  // selector rows the query is percent-encoded: a%20in%20b is "a in b", a set test without its
  // parentheses, and spec.size%3D1 asks for a field that can't be selected on.
  std::vector<Case> cases = {
      {"not found", "GET", base + "/nope", "", 404, "NotFound",
       "widgets.test.drel.dev \"nope\" not found"},
      {"core not found", "GET", "/api/v1/namespaces/" + ns + "/configmaps/x", "", 404, "NotFound",
       "configmaps \"x\" not found"},
      {"already exists", "POST", base, Widget(ns, "dup", 1).dump(), 409, "AlreadyExists",
       "widgets.test.drel.dev \"dup\" already exists"},
      {"missing namespace", "POST", "/apis/test.drel.dev/v1/namespaces/ghost/widgets",
       Widget("ghost", "w", 1).dump(), 404, "NotFound", "namespaces \"ghost\" not found"},
      {"required field", "POST", base,
       Json{{"apiVersion", kWidgets},
            {"kind", "Widget"},
            {"metadata", {{"name", "nosize"}}},
            {"spec", Json::object()}}
           .dump(),
       422, "Invalid", "Widget.test.drel.dev \"nosize\" is invalid: spec.size: Required value"},
      {"bad name", "POST", base, Widget(ns, "Bad_Name", 1).dump(), 422, "Invalid",
       "Widget.test.drel.dev \"Bad_Name\" is invalid: metadata.name: Invalid value: \"Bad_Name\": "
       "a lowercase RFC 1123 subdomain"},
      {"no name", "POST", base, Widget(ns, "", 1).dump(), 422, "Invalid",
       "Widget.test.drel.dev \"\" is invalid: metadata.name: Required value: name or generateName "
       "is required"},
      {"wrong type", "POST", base,
       Json{{"apiVersion", kWidgets},
            {"kind", "Widget"},
            {"metadata", {{"name", "typed"}}},
            {"spec", {{"size", "big"}}}}
           .dump(),
       422, "Invalid",
       "spec.size: Invalid value: \"string\": spec.size in body must be of type integer: "
       "\"string\""},
      {"unknown resource", "GET", "/apis/test.drel.dev/v1/namespaces/" + ns + "/nothings", "", 404,
       "NotFound", "the server could not find the requested resource"},
      {"method not allowed", "POST", base + "/dup", Widget(ns, "dup", 1).dump(), 405,
       "MethodNotAllowed", "the server does not allow this method on the requested resource"},
      {"bad selector", "GET", base + "?labelSelector=a%20in%20b", "", 400, "BadRequest",
       "unable to parse requirement"},
      {"bad field selector", "GET", base + "?fieldSelector=spec.size%3D1", "", 400, "BadRequest",
       "field label not supported: spec.size"},
  };
  for (const auto& c : cases) {
    auto r = emu_->Request(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.code) << c.name << ": " << r.body;
    // Reading with value() and a default turns an absent field into an ordinary mismatch that
    // names the case, and the loop goes on.
    Json s = r.JSON();
    EXPECT_EQ(s.value("kind", ""), "Status") << c.name;
    EXPECT_EQ(s.value("apiVersion", ""), "v1") << c.name;
    EXPECT_EQ(s.value("status", ""), "Failure") << c.name;
    EXPECT_EQ(s.value("reason", ""), c.reason) << c.name;
    EXPECT_EQ(s.value("code", 0), c.code) << c.name;
    EXPECT_THAT(s.value("message", ""), HasSubstr(c.message)) << c.name;
  }
  auto nf = emu_->Request("GET", base + "/nope").JSON();
  // In details, kind holds the plural resource name, widgets, and not Widget.
  EXPECT_EQ(nf["details"],
            (Json{{"name", "nope"}, {"group", "test.drel.dev"}, {"kind", "widgets"}}));
}

TEST_F(EmulatorTest, StaleUpdateIsAConflictAndNoOpWritesKeepTheVersion) {
  std::string ns = emu_->CreateNamespace("conflict");
  auto w = emu_->Create(Widget(ns, "w", 1));
  ASSERT_TRUE(w);
  Json first = *w;
  // A changed spec raises the generation from 1 to 2 and gives the object a new resourceVersion.
  first["spec"]["size"] = 2;
  auto updated = emu_->Update(first);
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ((*updated)["metadata"]["generation"], 2);
  // Copied from the answer to the create, so it still has the version that the update above
  // replaced.
  Json stale = *w;
  stale["spec"]["size"] = 5;
  auto conflict = emu_->Update(stale);
  ASSERT_FALSE(conflict);
  EXPECT_TRUE(util::IsConflict(conflict.error()));
  EXPECT_EQ(conflict.error().Text(),
            "Operation cannot be fulfilled on widgets.test.drel.dev \"w\": the object has been "
            "modified; please apply your changes to the latest version and try again");
  // Sends back exactly what is stored. Nothing changes, so no new version is given out.
  auto same = emu_->Update(*updated);
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)["metadata"]["resourceVersion"], (*updated)["metadata"]["resourceVersion"]);
  // An update without a version is refused as invalid; it doesn't count as permission to overwrite
  // whatever is stored.
  Json noVersion = *updated;
  noVersion["metadata"].erase("resourceVersion");
  auto invalid = emu_->Update(noVersion);
  ASSERT_FALSE(invalid);
  EXPECT_THAT(
      invalid.error().Text(),
      HasSubstr("metadata.resourceVersion: Invalid value: 0x0: must be specified for an update"));
}

TEST_F(EmulatorTest, StatusSubresourceIsSeparateFromTheMainResource) {
  std::string ns = emu_->CreateNamespace("status-sub");
  auto w = emu_->Create(Widget(ns, "w", 1));
  ASSERT_TRUE(w);
  Json withStatus = *w;
  withStatus["status"] = Json{{"phase", "Done"}};
  // Changes the spec along with the status, to show that the status path takes over the one and
  // drops the other: size stays 1.
  withStatus["spec"]["size"] = 9;
  std::string path = "/apis/test.drel.dev/v1/namespaces/" + ns + "/widgets/w";
  auto r = emu_->Request("PUT", path + "/status", withStatus.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.JSON()["status"]["phase"], "Done");
  EXPECT_EQ(r.JSON()["spec"]["size"], 1) << "a status write changes only the status";
  // The generation counts changes to the spec, so a status write leaves it at 1.
  EXPECT_EQ(r.JSON()["metadata"]["generation"], 1);
  // Starts from the latest answer, because w has an outdated resourceVersion by now and would end
  // in a conflict.
  Json main = r.JSON();
  main["status"] = Json{{"phase", "Lost"}};
  auto m = emu_->Request("PUT", path, main.dump());
  ASSERT_EQ(m.status, 200) << m.body;
  EXPECT_EQ(m.JSON()["status"]["phase"], "Done") << "the main resource ignores status";
}

TEST_F(EmulatorTest, ListFiltersByNamespaceLabelsAndFields) {
  std::string a = emu_->CreateNamespace("list-a");
  std::string b = emu_->CreateNamespace("list-b");
  // Returns nothing, as ASSERT_TRUE requires. A failure in it ends only the lambda, and the test
  // goes on.
  auto mk = [&](const std::string& ns, const std::string& name, Json labels) {
    Json w = Widget(ns, name, 1);
    w["metadata"]["labels"] = labels;
    ASSERT_TRUE(emu_->Create(w));
  };
  // x1 and x3 share a tier but differ in env, and x2 has no env at all, which is what the notin
  // and ! cases below rely on.
  mk(a, "x1", {{"tier", "web"}, {"env", "prod"}});
  mk(a, "x2", {{"tier", "db"}});
  mk(b, "x3", {{"tier", "web"}, {"env", "dev"}});
  struct Case {
    std::string ns, selector;
    std::vector<std::string> names;
  };
  // A comma means and. In the fifth case x3 falls out because its env is dev, while x2 stays
  // because notin also accepts objects without the key. In the last case !env leaves just x2,
  // which does have a tier.
  std::vector<Case> cases = {
      {a, "", {"x1", "x2"}},
      {a, "tier=web", {"x1"}},
      {a, "tier==db", {"x2"}},
      {a, "tier!=web", {"x2"}},
      {"", "tier in (web,db),env notin (dev)", {"x1", "x2"}},
      {"", "env", {"x1", "x3"}},
      {"", "!env,tier", {"x2"}},
  };
  for (const auto& c : cases) {
    auto items = emu_->List(kWidgets, "Widget", c.ns, c.selector);
    ASSERT_TRUE(items) << items.error().Text();
    std::vector<std::string> names;
    for (const auto& i : *items) {
      std::string n = i["metadata"]["name"];
      // An empty namespace lists the Widgets of other tests too, so only names starting with x, as
      // given above, are compared.
      if (n.starts_with("x")) names.push_back(n);
    }
    // The order counts as well: list-a sorts before list-b, so x1 precedes x3.
    EXPECT_EQ(names, c.names) << c.ns << " " << c.selector;
  }
  // %3D is an equals sign, so the selector reads metadata.namespace=list-b,metadata.name!=zz. Both
  // terms hold for x3, the one Widget in that namespace.
  auto r =
      emu_->Request("GET", "/apis/test.drel.dev/v1/widgets?fieldSelector=metadata.namespace%3D" +
                               b + ",metadata.name!%3Dzz");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.JSON()["items"].size(), 1u);
  EXPECT_EQ(r.JSON()["items"][0]["metadata"]["name"], "x3");
  EXPECT_EQ(r.JSON()["kind"], "WidgetList");
}

TEST_F(EmulatorTest, GenerateNameAndClusterScopedKinds) {
  // The server adds five characters to generateName. The namespace given here is dropped, as
  // Gadget is cluster-scoped.
  auto g =
      emu_->Create(Json{{"apiVersion", kWidgets},
                        {"kind", "Gadget"},
                        {"metadata", {{"generateName", "gadget-"}, {"namespace", "ignored"}}}});
  ASSERT_TRUE(g) << g.error().Text();
  std::string name = (*g)["metadata"]["name"];
  EXPECT_TRUE(std::regex_match(name, std::regex("gadget-[a-z0-9]{5}"))) << name;
  EXPECT_FALSE((*g)["metadata"].contains("namespace"));
  auto got = emu_->Request("GET", "/apis/test.drel.dev/v1/gadgets/" + name);
  EXPECT_EQ(got.status, 200);
  // The object exists, but a cluster-scoped kind has no path below a namespace, so the same name
  // gives 404 there.
  EXPECT_EQ(
      emu_->Request("GET", "/apis/test.drel.dev/v1/namespaces/default/gadgets/" + name).status,
      404);
}

TEST_F(EmulatorTest, DeleteHonoursFinalizers) {
  std::string ns = emu_->CreateNamespace("finalizers");
  Json w = Widget(ns, "held", 1);
  w["metadata"]["finalizers"] = {"test.drel.dev/keep"};
  ASSERT_TRUE(emu_->Create(w));
  std::string path = "/apis/test.drel.dev/v1/namespaces/" + ns + "/widgets/held";
  // Answers 200 although the object stays: with a finalizer present the delete only marks it.
  auto del = emu_->Request("DELETE", path, R"({"propagationPolicy":"Background"})");
  ASSERT_EQ(del.status, 200) << del.body;
  auto still = emu_->Get(kWidgets, "Widget", ns, "held");
  ASSERT_TRUE(still);
  EXPECT_TRUE((*still)["metadata"].contains("deletionTimestamp"));
  // Taking the last finalizer from a marked object completes the deletion, with no second DELETE.
  auto patched = emu_->Request("PATCH", path, R"({"metadata":{"finalizers":null}})",
                               "application/merge-patch+json");
  ASSERT_EQ(patched.status, 200) << patched.body;
  auto gone = emu_->Get(kWidgets, "Widget", ns, "held");
  ASSERT_FALSE(gone);
  // Tells a missing object from a read that failed for some other reason.
  EXPECT_TRUE(util::IsNotFound(gone.error()));
  auto plain = emu_->Create(Widget(ns, "plain", 1));
  // Cuts the path at its last slash, so .../widgets/held becomes .../widgets/plain. Without
  // finalizers the object goes at once, and the answer is a Status with its uid.
  auto d = emu_->Request("DELETE", path.substr(0, path.rfind('/')) + "/plain");
  EXPECT_EQ(d.JSON()["status"], "Success");
  EXPECT_EQ(d.JSON()["details"]["uid"], (*plain)["metadata"]["uid"]);
}

TEST_F(EmulatorTest, PatchTypes) {
  std::string ns = emu_->CreateNamespace("patches");
  ASSERT_TRUE(emu_->Create(Widget(ns, "p", 1)));
  std::string path = "/apis/test.drel.dev/v1/namespaces/" + ns + "/widgets/p";
  // Null removes color, and the schema default then fills it in again, so red here shows that
  // defaults are applied after a patch too.
  auto merge = emu_->Request("PATCH", path, R"({"spec":{"size":4,"color":null}})",
                             "application/merge-patch+json");
  ASSERT_EQ(merge.status, 200) << merge.body;
  EXPECT_EQ(merge.JSON()["spec"]["size"], 4);
  EXPECT_EQ(merge.JSON()["spec"]["color"], "red") << "defaulted again after removal";
  // The test operation guards the replace: it passes because the merge patch above left size at 4.
  // These patches build on each other, so their order matters.
  auto json = emu_->Request(
      "PATCH", path,
      R"([{"op":"test","path":"/spec/size","value":4},{"op":"replace","path":"/spec/size","value":6}])",
      "application/json-patch+json");
  ASSERT_EQ(json.status, 200) << json.body;
  EXPECT_EQ(json.JSON()["spec"]["size"], 6);
  // size is 6 by now, so the test for 1 fails and the patch is refused.
  auto failed = emu_->Request("PATCH", path, R"([{"op":"test","path":"/spec/size","value":1}])",
                              "application/json-patch+json");
  EXPECT_EQ(failed.status, 422);
  auto smp = emu_->Request("PATCH", path, R"({"spec":{"size":7}})",
                           "application/strategic-merge-patch+json");
  EXPECT_EQ(smp.status, 415) << "custom resources take no strategic merge patch";
  EXPECT_EQ(smp.JSON()["reason"], "UnsupportedMediaType");
  // A resourceVersion inside a patch acts as a precondition. The object is well past version 1, so
  // the answer is a conflict and size isn't set to 8.
  auto stale =
      emu_->Request("PATCH", path, R"({"metadata":{"resourceVersion":"1"},"spec":{"size":8}})",
                    "application/merge-patch+json");
  EXPECT_EQ(stale.status, 409);
}

TEST_F(EmulatorTest, StrategicMergePatchOfBuiltinKinds) {
  std::string ns = emu_->CreateNamespace("smp");
  ASSERT_TRUE(
      emu_->Create(Json{{"apiVersion", "v1"},
                        {"kind", "ServiceAccount"},
                        {"metadata", {{"name", "sa"}, {"namespace", ns}, {"finalizers", {"a/x"}}}},
                        {"secrets", {{{"name", "one"}}}}}));
  // A plain merge patch would replace both lists. Here finalizers are joined as a set of values,
  // secrets are matched by name, and $setElementOrder puts two ahead of the one that was there
  // first.
  auto r = emu_->Request(
      "PATCH", "/api/v1/namespaces/" + ns + "/serviceaccounts/sa",
      R"({"metadata":{"finalizers":["b/y"],"labels":{"k":"v"}},"secrets":[{"name":"two"}],"$setElementOrder/secrets":[{"name":"two"},{"name":"one"}]})",
      "application/strategic-merge-patch+json");
  ASSERT_EQ(r.status, 200) << r.body;
  Json sa = r.JSON();
  EXPECT_EQ(sa["metadata"]["finalizers"], (Json{"a/x", "b/y"}));
  EXPECT_EQ(sa["secrets"], (Json{{{"name", "two"}}, {{"name", "one"}}}));
  EXPECT_EQ(sa["metadata"]["labels"]["k"], "v");
  // The directives name what to remove: values for the plain list, and the key name for the list
  // of objects, where only one goes and two stays.
  auto del = emu_->Request(
      "PATCH", "/api/v1/namespaces/" + ns + "/serviceaccounts/sa",
      R"({"metadata":{"$deleteFromPrimitiveList/finalizers":["a/x","b/y"]},"secrets":[{"name":"one","$patch":"delete"}]})",
      "application/strategic-merge-patch+json");
  ASSERT_EQ(del.status, 200) << del.body;
  // An emptied list stays as an empty array; the field doesn't vanish.
  EXPECT_EQ(del.JSON()["metadata"]["finalizers"], Json::array());
  EXPECT_EQ(del.JSON()["secrets"], (Json{{{"name", "two"}}}));
}

TEST_F(EmulatorTest, SecretsEncodeStringDataAndRejectBadBase64) {
  std::string ns = emu_->CreateNamespace("secrets");
  auto s = emu_->Create(Json{{"apiVersion", "v1"},
                             {"kind", "Secret"},
                             {"metadata", {{"name", "s"}, {"namespace", ns}}},
                             {"stringData", {{"value", "kubeconfig text"}}}});
  ASSERT_TRUE(s) << s.error().Text();
  // stringData is a way to write only: its 15 bytes move into data as 20 base64 characters, and
  // the field itself isn't stored.
  EXPECT_EQ((*s)["data"]["value"], "a3ViZWNvbmZpZyB0ZXh0");
  EXPECT_EQ((*s)["type"], "Opaque");
  EXPECT_FALSE(s->contains("stringData"));
  // An exclamation mark is outside the base64 alphabet. The answer is 400, unlike the 422 for
  // schema errors.
  auto bad = emu_->Create(Json{{"apiVersion", "v1"},
                               {"kind", "Secret"},
                               {"metadata", {{"name", "bad"}, {"namespace", ns}}},
                               {"data", {{"value", "!!!"}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Code(), 400);
}

TEST_F(EmulatorTest, StrictFieldValidationRejectsUnknownFieldsOthersPrune) {
  std::string ns = emu_->CreateNamespace("strict");
  std::string base = "/apis/test.drel.dev/v1/namespaces/" + ns + "/widgets";
  Json w = Widget(ns, "u", 1);
  w["spec"]["shape"] = "round";
  // Must not store anything, or the second POST of the same name would be answered with 409 and
  // not 201.
  auto strict = emu_->Request("POST", base + "?fieldValidation=Strict", w.dump());
  EXPECT_EQ(strict.status, 400);
  EXPECT_EQ(strict.JSON()["message"],
            "Widget in version \"v1\" cannot be handled as a Widget: strict decoding error: "
            "unknown field \"spec.shape\"");
  // Without the parameter the object is created, the unknown field is dropped and a warning header
  // names it.
  auto warn = emu_->Request("POST", base, w.dump());
  ASSERT_EQ(warn.status, 201) << warn.body;
  EXPECT_FALSE(warn.JSON()["spec"].contains("shape"));
  // The header puts its text in quotes, so the quotes within it arrive with backslashes.
  EXPECT_THAT(warn.headers["warning"], HasSubstr("unknown field \\\"spec.shape\\\""));
}

TEST_F(EmulatorTest, NamespaceDeletionRemovesItsObjects) {
  std::string ns = emu_->CreateNamespace("doomed");
  ASSERT_TRUE(emu_->Create(Widget(ns, "w", 1)));
  auto r = emu_->Request("DELETE", "/api/v1/namespaces/" + ns);
  EXPECT_EQ(r.status, 200);
  // Read straight after the DELETE without polling, so the namespace and its objects have to be
  // gone by the time it answers.
  EXPECT_FALSE(emu_->Get("v1", "Namespace", "", ns));
  EXPECT_FALSE(emu_->Get(kWidgets, "Widget", ns, "w"));
}

TEST_F(EmulatorTest, AuthenticationByCertificateOrTokenOnly) {
  // A client without a certificate. The port is what follows the last colon; the first one belongs
  // to the scheme, so a URL ending in :6443 gives 6443.
  httplib::SSLClient anon("127.0.0.1", std::stoi(emu_->URL().substr(emu_->URL().rfind(':') + 1)));
  anon.set_ca_cert_path(emu_->CACertPath().c_str());
  // The server still has to prove itself against the emulator's CA; just the client side is left
  // anonymous.
  anon.enable_server_certificate_verification(true);
  auto r = anon.Get("/api/v1/namespaces");
  // A result here means that the TLS handshake worked without a client certificate. The refusal
  // comes as an HTTP answer, which a client can read.
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 401);
  // Compared byte for byte, including the order of the keys and the newline at the end.
  EXPECT_EQ(r->body,
            "{\"kind\":\"Status\",\"apiVersion\":\"v1\",\"metadata\":{},\"status\":\"Failure\","
            "\"message\":\"Unauthorized\",\"reason\":\"Unauthorized\",\"code\":401}\n");
  auto wrong = anon.Get("/api/v1/namespaces", {{"Authorization", "Bearer nope"}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  // The same client as before, so the bearer token alone makes the difference between 401 and 200.
  auto ok = anon.Get("/api/v1/namespaces", {{"Authorization", "Bearer " + emu_->Token()}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(EmulatorTest, ConcurrentClientsSeeConsistentWrites) {
  std::string ns = emu_->CreateNamespace("concurrent");
  int port = std::stoi(emu_->URL().substr(emu_->URL().rfind(':') + 1));
  constexpr int kThreads = 6, kEach = 40;
  // Sized before the threads start. Each thread appends only to its own element, so no lock is
  // needed.
  std::vector<std::vector<std::string>> versions(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    // t is copied because the loop goes on changing it; the rest is captured by reference and
    // lives until the join below.
    threads.emplace_back([&, t] {
      httplib::SSLClient c("127.0.0.1", port, emu_->Dir() + "/client.crt",
                           emu_->Dir() + "/client.key");
      c.set_ca_cert_path(emu_->CACertPath().c_str());
      c.enable_server_certificate_verification(true);
      // Lets a thread send its 80 requests, 40 creates and 40 lists, over a connection that stays
      // open.
      c.set_keep_alive(true);
      for (int i = 0; i < kEach; i++) {
        // Thread and index make the name unique, so no create can fail as a duplicate. The
        // namespace comes from the request path.
        Json cm = {{"apiVersion", "v1"},
                   {"kind", "ConfigMap"},
                   {"metadata", {{"name", "cm-" + std::to_string(t) + "-" + std::to_string(i)}}}};
        auto r = c.Post("/api/v1/namespaces/" + ns + "/configmaps", cm.dump(), "application/json");
        // A failed create is left out here and shows up after the join, as a list shorter than 40.
        if (r && r->status == 201) {
          versions[t].push_back(Json::parse(r->body)["metadata"]["resourceVersion"]);
        }
        // The answer isn't used; the reads are there to run in between the writes of other
        // threads.
        c.Get("/api/v1/namespaces/" + ns + "/configmaps");
      }
    });
  }
  // The vectors may be read only once every writer has ended.
  for (auto& th : threads) th.join();
  std::set<std::string> unique;
  for (const auto& v : versions) {
    EXPECT_EQ(v.size(), static_cast<size_t>(kEach));
    unique.insert(v.begin(), v.end());
  }
  // The set drops duplicates, so 6 threads with 40 writes each give 240 entries only if no version
  // was handed out twice.
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kEach))
      << "every write has its own version";
  auto items = emu_->List("v1", "ConfigMap", ns);
  ASSERT_TRUE(items);
  // The namespace started without ConfigMaps, so the list has to hold exactly the 240 written,
  // none lost.
  EXPECT_EQ(items->size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(EmulatorTest, DiscoveryAndOpenAPIDescribeTheServedKinds) {
  auto apis = emu_->Request("GET", "/apis").JSON();
  bool found = false;
  for (const auto& g : apis["groups"]) found = found || g["name"] == "test.drel.dev";
  EXPECT_TRUE(found);
  auto rl = emu_->Request("GET", "/apis/test.drel.dev/v1").JSON();
  EXPECT_EQ(rl["kind"], "APIResourceList");
  auto index = emu_->Request("GET", "/openapi/v3").JSON();
  ASSERT_TRUE(index["paths"].contains("apis/test.drel.dev/v1"));
  // Follows the address given by the index, as a client does, so the index and the document are
  // checked together.
  std::string url = index["paths"]["apis/test.drel.dev/v1"]["serverRelativeURL"];
  auto doc = emu_->Request("GET", url).JSON();
  // kubectl looks for fieldValidation on a kind's patch operation to learn whether the server can
  // validate fields itself, so this entry and its parameters matter beyond documentation.
  const Json& patch =
      doc["paths"]["/apis/test.drel.dev/v1/namespaces/{namespace}/widgets/{name}"]["patch"];
  EXPECT_EQ(patch["x-kubernetes-group-version-kind"]["kind"], "Widget");
  bool fieldValidation = false;
  for (const auto& p : patch["parameters"])
    fieldValidation = fieldValidation || p["name"] == "fieldValidation";
  EXPECT_TRUE(fieldValidation);
  EXPECT_EQ(emu_->Request("GET", "/version").JSON()["major"], "1");
}

}  // namespace
}  // namespace drel::e2e
