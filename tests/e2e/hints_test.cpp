// What a newcomer's usual mistakes print: the lines on standard error that
// follow a missing host configuration, an empty table, an output format that
// does not exist and values that break the release's schema, and `-o -` for
// exports. Standard output stays what it always was.
#include <filesystem>

#include "e2e/commands_fixture.h"
#include "util/file.h"

namespace drel::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// A catalogue with one internal add-on and one with a schema, no
// repositories and no repository installs.
const char* kSeed = R"(apiVersion: addons.drel.dev/v1alpha1
kind: Addon
metadata:
  name: agent
  namespace: korvath-system-ostra-public
  labels: {addons.drel.dev/internal: "true"}
spec: {description: platform agent}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonConfigDefinition
metadata: {name: certs.1.0.0, namespace: korvath-system-ostra-public}
spec:
  schema:
    openAPIV3Schema:
      type: object
      properties:
        installCRDs: {type: boolean, default: true}
        replicas: {type: integer, minimum: 1}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata: {name: certs.1.0.0, namespace: korvath-system-ostra-public}
spec:
  addonRef: {name: certs}
  version: 1.0.0
  addonConfigDefinitionRef: {name: certs.1.0.0, namespace: korvath-system-ostra-public}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata: {name: agent.1.0.0, namespace: korvath-system-ostra-public}
spec: {addonRef: {name: agent}, version: 1.0.0}
)";

class HintsTest : public CommandsTest {
 protected:
  static void SetUpTestSuite() {
    StartSeeded(kSeed, kPublicNamespaceSeed);
    // Listed only once the catalogue has it: the internal add-on comes first.
    emu_->Apply(R"(apiVersion: addons.drel.dev/v1alpha1
kind: Addon
metadata: {name: certs, namespace: korvath-system-ostra-public}
spec: {description: certificates}
)");
  }
  std::string Workload(const std::string& ns) {
    emu_->CreateNamespace(ns);
    emu_->Apply(
        "apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata: {name: c1, "
        "namespace: " +
        ns + "}\n");
    return ns;
  }
  RunResult TarnEnv(std::vector<std::string> args,
                    std::map<std::string, std::optional<std::string>> env) {
    return e2e::Run(TarnAddon(), {.args = std::move(args),
                                  .env = std::move(env),
                                  .home = home_->Path(),
                                  .cwd = home_->Path()});
  }
};

const std::string kSection = "see \"Pointing it at a cluster\" in README.md.\n";

TEST_F(HintsTest, NoCurrentContextNamesTheFileAndTheReadmeSection) {
  std::string file = home_->Path() + "/.config/tarn/config.yaml";
  ASSERT_EQ(::unlink(file.c_str()), 0);
  // A working KUBECONFIG is not enough.
  auto r = TarnEnv({"install", "list", "--cluster-name", "c1"},
                   {{"TARN_CONFIG", std::nullopt}, {"KUBECONFIG", emu_->KubeconfigPath()}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: no current context set\nThe cluster comes from the active context of the "
            "host tool's configuration file \"" +
                file +
                "\", which does not exist "
                "(KUBECONFIG alone is not enough); " +
                kSection);

  // A file without a current context, named by TARN_CONFIG.
  std::string other = home_->Write("other.yaml", "contexts: []\n");
  r = TarnEnv({"repository", "list"}, {{"TARN_CONFIG", other}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: no current context set\nRead the host tool's configuration file \"" +
                       other + "\": it has no current context that names a context of its list; " +
                       kSection);

  r = TarnEnv({"repository", "list"}, {{"TARN_CONFIG", ""}});
  EXPECT_EQ(r.err,
            "Error: no current context set\nTARN_CONFIG is set but empty, so no host tool "
            "configuration file was read; " +
                kSection);

  // Other errors get no such line.
  home_->Write("bad.yaml", "contexts: [\n");
  r = TarnEnv({"repository", "list"}, {{"TARN_CONFIG", home_->Path() + "/bad.yaml"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, Not(HasSubstr("README")));
}

struct EmptyCase {
  std::vector<std::string> args;
  std::string out;   // standard output, as ever
  std::string line;  // the added line on standard error ("" for none)
};

TEST_F(HintsTest, AnEmptyTableSaysSoOnStandardError) {
  Workload("empty");
  const std::string ns = "\"korvath-system-ostra-public\"";
  const std::vector<EmptyCase> cases = {
      {{"install", "list", "--cluster-name", "prod-1"},
       "  ADDONNAME  NAMESPACE  ADDONRELEASENAME  PAUSED  READY  DELETE/UPGRADE  \n",
       "No add-ons found for cluster \"prod-1\" in namespace \"default\".\n"},
      {{"install", "list", "--cluster-name", "c1", "-n", "empty", "-o", "listtable"},
       "  ADDONNAME:           \n  NAMESPACE:           \n  ADDONRELEASENAME:    \n"
       "  PAUSED:              \n  READY:               \n  DELETE/UPGRADE:      \n",
       "No add-ons found for cluster \"c1\" in namespace \"empty\".\n"},
      {{"install", "list", "--cluster-name", "c1", "-n", "empty", "-o", "json"}, "[]", ""},
      {{"install", "list", "--cluster-name", "c1", "-n", "empty", "-o", "yaml"}, "[]\n", ""},
      {{"repository", "list"},
       "  NAME  NAMESPACE  SOURCE  \n",
       "No add-on repositories found in namespace " + ns + ".\n"},
      {{"repository-install", "list"},
       "  NAME  NAMESPACE  ADDONREPOSITORY  READY  \n",
       "No add-on repository installs found in namespace " + ns + ".\n"},
      {{"available-releases", "list", "--addon-name", "nope"},
       "  NAMESPACE  ADDON-RELEASE-NAME  ADDONNAME  VERSION  PACKAGE  \n",
       "No releases of add-on \"nope\" found in namespace " + ns + ".\n"},
      {{"available", "list", "nope"},
       "  NAMESPACE  ADDONNAME  VERSION  ADDON-RELEASE-NAME  PACKAGE  \n",
       "No releases of add-on \"nope\" found in namespace " + ns + ".\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(util::Join(c.args, " "));
    auto r = Tarn(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.line);
  }
}

TEST_F(HintsTest, HiddenInternalItemsAreCounted) {
  std::string ns = Workload("internal-only");
  // The agent runs on c1 through an install of its own.
  ASSERT_EQ(Tarn({"install", "create", "agent", "--cluster-name", "c1", "-n", ns, "-y"}).exitCode,
            0);
  auto r = Tarn({"install", "list", "--cluster-name", "c1", "-n", ns});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "  ADDONNAME  NAMESPACE  ADDONRELEASENAME  PAUSED  READY  DELETE/UPGRADE  \n");
  EXPECT_EQ(r.err,
            "No add-ons shown for cluster \"c1\" in namespace \"internal-only\": 1 "
            "internal add-on is hidden (--show-internal lists it).\n");
  r = Tarn({"install", "list", "--cluster-name", "c1", "-n", ns, "--show-internal"});
  EXPECT_THAT(r.out, HasSubstr("agent"));
  EXPECT_EQ(r.err, "");
  // Rows shown: no line.
  r = Tarn({"available", "list"});
  EXPECT_THAT(r.out, HasSubstr("certs"));
  EXPECT_EQ(r.err, "");
}

TEST_F(HintsTest, UnknownListFormatsPrintATableWithAWarning) {
  auto table = Tarn({"available", "list", "-o", "table"});
  ASSERT_EQ(table.exitCode, 0);
  ASSERT_EQ(table.err, "");
  for (std::string format : {"jsn", "JSON", "wide"}) {
    SCOPED_TRACE(format);
    auto r = Tarn({"available", "list", "-o", format});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, table.out);
    EXPECT_EQ(r.err, "Warning: unknown output format \"" + format +
                         "\", printing a table (formats: table, listtable, json, yaml)\n");
  }
  // Every list command warns; the known formats do not.
  auto r = Tarn({"repository", "list", "-o", "wide"});
  EXPECT_THAT(r.err, HasSubstr("Warning: unknown output format \"wide\""));
  r = Tarn({"available-releases", "list", "-o", "listtable"});
  EXPECT_EQ(r.err, "");
}

TEST_F(HintsTest, DashWritesExportsToStandardOutput) {
  std::string ns = Workload("dash");
  std::string values = home_->Write("values.yaml", "replicas: 2\n");
  ASSERT_EQ(Tarn({"install", "create", "certs", "--cluster-name", "c1", "-n", ns, "--version",
                  "1.0.0", "-f", values, "-y"})
                .exitCode,
            0);
  auto plain = Tarn({"install", "get", "certs", "--cluster-name", "c1", "-n", ns});
  auto r = Tarn({"install", "get", "certs", "--cluster-name", "c1", "-n", ns, "-o", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, plain.out + "{\n    \"replicas\": 2\n}\n");

  auto release = Tarn({"available", "get", "certs", "--version", "1.0.0"});
  r = Tarn({"available", "get", "certs", "--version", "1.0.0", "-o", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_THAT(r.out, ::testing::StartsWith(release.out));
  EXPECT_THAT(r.out.substr(release.out.size()), HasSubstr("installCRDs: true"));
  EXPECT_FALSE(util::PathExists(home_->Path() + "/-"));

  // Any other value is still a file name.
  r = Tarn({"available", "get", "certs", "--version", "1.0.0", "-o", "./-"});
  EXPECT_EQ(r.out, release.out);
  EXPECT_TRUE(util::PathExists(home_->Path() + "/-"));
}

TEST_F(HintsTest, ValuesThatBreakTheSchemaAreNamedBeforeAnythingIsWritten) {
  std::string ns = Workload("schema");
  std::string bad = home_->Write("bad.yaml", "installCRDs: notabool\nreplicas: 0\n");
  emu_->ClearRequests();
  auto r = Tarn({"install", "create", "certs", "--cluster-name", "c1", "-n", ns, "--version",
                 "1.0.0", "-f", bad, "-y"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string warning =
      "Warning: the values in " + bad + " break the schema of AddonRelease certs.1.0.0: ";
  EXPECT_EQ(r.err, warning +
                       "installCRDs: Invalid value: \"string\": installCRDs in body must be of "
                       "type boolean: \"string\"\n" +
                       warning +
                       "replicas: Invalid value: 0: replicas in body should be greater than or "
                       "equal to 1\n"
                       "Addon 'certs' is being installed in the cluster c1\n");
  // The values are written as given, after the definition was read.
  auto config = emu_->Get(kAddons, "AddonConfig", ns, "c1-certs");
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["spec"]["values"]["installCRDs"], "notabool");
  std::vector<std::string> order;
  const Json log = emu_->Requests()["requests"];
  for (const auto& q : log) {
    std::string path = q.value("path", "");
    if (path.find("addonconfigdefinitions") != std::string::npos ||
        q.value("verb", "") == "create") {
      order.push_back(q.value("verb", "") + " " + path.substr(path.rfind('/') + 1));
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"get certs.1.0.0", "create addonconfigs",
                                             "create addoninstalls"}));

  // Update checks against the release the add-on runs.
  r = Tarn({"install", "update", "certs", "--cluster-name", "c1", "-n", ns, "-f", bad, "-y"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr(warning + "installCRDs: Invalid value"));

  // Good values: exactly the lines as ever.
  std::string good = home_->Write("good.yaml", "installCRDs: false\nreplicas: 2\n");
  r = Tarn({"install", "update", "certs", "--cluster-name", "c1", "-n", ns, "-f", good, "-y"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "Getting AddonConfig with name c1-certs under namespace schema\n"
            "Addon 'certs' in the cluster c1 is being updated \n");
}

}  // namespace
}  // namespace drel::e2e
