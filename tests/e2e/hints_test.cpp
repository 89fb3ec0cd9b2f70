// What a newcomer's usual mistakes print: the lines on standard error that
// follow a missing host configuration, an empty table, an output format that
// does not exist and values that break the release's schema, and `-o -` for
// exports. Standard output stays what it always was.
#include <filesystem>

#include "e2e/commands_fixture.h"
#include "util/file.h"
#include "util/strings.h"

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
      required: [name]
      properties:
        name: {type: string}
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

// Runs the tool against one emulator that the whole suite shares, so objects made by one test are
// still there for the next. Tests that install add-ons therefore work in a namespace of their own,
// made by Workload.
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
  // Makes a namespace holding a Cluster named c1 and returns its name. The cluster has the same
  // name in each of them, so tests tell their installs apart by namespace alone.
  std::string Workload(const std::string& ns) {
    emu_->CreateNamespace(ns);
    emu_->Apply(
        "apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata: {name: c1, "
        "namespace: " +
        ns + "}\n");
    return ns;
  }
  // Runs the tool with environment settings chosen by the test, for cases about how the
  // configuration file is found. A nullopt value stands for a variable that is not set, which the
  // tests below tell apart from one set to an empty string.
  RunResult TarnEnv(std::vector<std::string> args,
                    std::map<std::string, std::optional<std::string>> env) {
    return e2e::Run(TarnAddon(), {.args = std::move(args),
                                  .env = std::move(env),
                                  .home = home_->Path(),
                                  .cwd = home_->Path()});
  }
};

// Ends each hint about the host tool's configuration. It includes the final newline, so a
// comparison that ends with it also shows that nothing is printed afterwards.
const std::string kSection = "see \"Pointing it at a cluster\" in README.md.\n";

// Takes the ways to have no usable context one by one: no file, a file without a current context,
// an empty TARN_CONFIG and a file that does not parse. Each has wording of its own after the
// common first line, except the last, which must not claim that a context is missing.
TEST_F(HintsTest, NoCurrentContextNamesTheFileAndTheReadmeSection) {
  std::string file = home_->Path() + "/.config/tarn/config.yaml";
  // With TARN_CONFIG unset the tool looks at this default path, so removing the file brings about
  // the "does not exist" case.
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
  // The same error line as above, but the hint must not say that the file is missing, because here
  // it exists and was read.
  r = TarnEnv({"repository", "list"}, {{"TARN_CONFIG", other}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: no current context set\nRead the host tool's configuration file \"" +
                       other + "\": it has no current context that names a context of its list; " +
                       kSection);

  // Set but empty does not fall back to the default path: the message says that no file was read
  // at all.
  r = TarnEnv({"repository", "list"}, {{"TARN_CONFIG", ""}});
  EXPECT_EQ(r.err,
            "Error: no current context set\nTARN_CONFIG is set but empty, so no host tool "
            "configuration file was read; " +
                kSection);

  // A file that is not YAML is named.
  std::string bad = home_->Write("bad.yaml", "contexts: [\n");
  // The list is opened and not closed, so parsing fails before a context can be looked for.
  r = TarnEnv({"repository", "list"}, {{"TARN_CONFIG", bad}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, Not(HasSubstr("no current context")));
  // Only the end is compared, since the parser's own message comes before it.
  EXPECT_THAT(r.err, EndsWith("\nThe host tool's configuration file \"" + bad +
                              "\" is not valid YAML at the line named; " + kSection));
}

// Walks through errors whose text alone gives no way on and checks the advice that follows. The
// steps share one namespace and build on each other: the add-on installed halfway is what the
// later install commands collide with.
TEST_F(HintsTest, ErrorsThatLeaveAUserStuckSayWhatToDoNext) {
  std::string ns = Workload("next");
  // Each call writes context.yaml with the given clusterOpts under an active context "mgmt", so
  // the cases differ in those lines alone.
  auto config = [&](const std::string& clusterOpts) {
    return home_->Write("context.yaml",
                        "contexts:\n- name: mgmt\n  contextType: kubernetes\n  clusterOpts:\n" +
                            clusterOpts + "currentContext:\n  kubernetes: mgmt\n");
  };
  // An active context without a kubeconfig path, KUBECONFIG or not.
  std::string file = config("    context: emulator\n");
  // KUBECONFIG points at a working cluster, which shows that it does not stand in for the missing
  // path.
  auto r = TarnEnv({"available", "list"},
                   {{"TARN_CONFIG", file}, {"KUBECONFIG", emu_->KubeconfigPath()}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, EndsWith("cannot get current supervisor cluster context: error while "
                              "getting current management cluster context\n"
                              "The active context \"mgmt\" of the host tool's configuration "
                              "file \"" +
                              file +
                              "\" names no kubeconfig file: add its path as clusterOpts.path (and "
                              "the kubeconfig context to use as clusterOpts.context); " +
                              kSection));
  // A kubeconfig context that does not exist is named, as kubectl names it.
  const std::string kubeconfig = emu_->KubeconfigPath();
  // The path is good now and the context name is wrong, so the error can list the contexts the
  // file does have.
  file = config("    path: " + kubeconfig + "\n    context: mgmt-admin\n");
  r = TarnEnv({"available", "list"}, {{"TARN_CONFIG", file}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err,
              EndsWith("unable to find cluster name from kubeconfig file: \"" + kubeconfig +
                       "\"\ncontext \"mgmt-admin\" does not exist in the kubeconfig file "
                       "\"" +
                       kubeconfig + "\" (its contexts: \"emulator\", \"emulator-token\").\n"));

  // An add-on installed already: the same install again is done already;
  // another one names the command that changes it, once.
  ASSERT_EQ(Tarn({"install", "create", "certs", "--cluster-name", "c1", "-n", ns, "-y"}).exitCode,
            0);
  // Identical to the install before it, and a success: repeating a finished install is not an
  // error.
  r = Tarn({"install", "create", "certs", "--cluster-name", "c1", "-n", ns, "-y"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string values = home_->Write("other-values.yaml", "replicas: 2\n");
  // Same add-on and cluster but with a values file, so this is a change rather than a repeat, and
  // create refuses it.
  r = Tarn({"install", "create", "certs", "--cluster-name", "c1", "-n", ns, "--version", "1.0.0",
            "-f", values, "-y"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("already exists\n"));
  EXPECT_THAT(r.err, HasSubstr("addon certs is already installed in the cluster c1 (AddonInstall "
                               "certs-c1); run 'tarn addon install update' to change it: "));
  // A second wording of the same fact would be noise; this checks that it is not printed next to
  // the one above.
  EXPECT_THAT(r.err, Not(HasSubstr("Add-on certs is already installed on cluster c1")));
  // A release without its version: the versions there are.
  r = Tarn({"available", "get", "certs"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, EndsWith("\nName a release with --version (1.0.0) (\"available list certs\" "
                              "lists the releases).\n"));
  // A repository install pointed at no repository.
  r = Tarn({"repository-install", "update", "standard", "--yes"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, EndsWith("\nName the add-on repository to point it at with "
                              "--addon-repository-name (\"repository list\" lists them).\n"));
  // An export to a file named like an output format says where it went;
  // standard output stays as it was.
  auto plain = Tarn({"available", "get", "certs", "--version", "1.0.0"});
  r = Tarn({"available", "get", "certs", "--version", "1.0.0", "-o", "yaml"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.err,
            "Wrote the values to the file \"yaml\" (-o names the file to write; -o - prints "
            "them)\n");
  // For this command -o takes a file name, so "yaml" becomes a file in the working directory and
  // not a format.
  EXPECT_TRUE(util::PathExists(home_->Path() + "/yaml"));
}

// One list command with the exact text expected on each stream.
struct EmptyCase {
  std::vector<std::string> args;
  std::string out;   // standard output, as ever
  std::string line;  // the added line on standard error ("" for none)
};

// Both streams are compared in full: scripts that read standard output must see the bare table
// they always saw, and the explanation goes to standard error.
TEST_F(HintsTest, AnEmptyTableSaysSoOnStandardError) {
  Workload("empty");
  // Quoted as in the messages. The repository and release lists below name this namespace though
  // no -n is given.
  const std::string ns = "\"korvath-system-ostra-public\"";
  // The json and yaml rows expect no added line, as "[]" already says that the list is empty. The
  // json form has no newline at its end and the yaml form has one.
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
    // Names the command in a failure, since all the cases fail at the same few checks.
    SCOPED_TRACE(util::Join(c.args, " "));
    auto r = Tarn(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.line);
  }
}

// A table can also look empty because its rows are filtered out. The message then has to give the
// number hidden and the flag that shows them, instead of claiming that nothing was found.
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
  // With the row visible the hint has to go away, hence the empty standard error.
  EXPECT_THAT(r.out, HasSubstr("agent"));
  EXPECT_EQ(r.err, "");
  // Rows shown: no line.
  r = Tarn({"available", "list"});
  EXPECT_THAT(r.out, HasSubstr("certs"));
  EXPECT_EQ(r.err, "");
}

TEST_F(HintsTest, UnknownListFormatsPrintATableWithAWarning) {
  // The baseline for the loop. Asserted, because comparing with a failed or warning run would
  // prove nothing.
  auto table = Tarn({"available", "list", "-o", "table"});
  ASSERT_EQ(table.exitCode, 0);
  ASSERT_EQ(table.err, "");
  // A typo, a known name in the wrong case and a format other tools have. "JSON" is here because
  // format names are matched with case.
  for (std::string format : {"jsn", "JSON", "wide"}) {
    SCOPED_TRACE(format);
    auto r = Tarn({"available", "list", "-o", format});
    // An unknown format is a warning and no failure, so the exit code stays 0 and the table is the
    // same as with -o table.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, table.out);
    EXPECT_EQ(r.err, "Warning: unknown output format \"" + format +
                         "\", printing a table (formats: table, listtable, json, yaml)\n");
  }
  // Every list command warns; the known formats do not.
  auto r = Tarn({"repository", "list", "-o", "wide"});
  // A substring is enough here: the seed has no repositories, so the line about an empty table may
  // follow the warning.
  EXPECT_THAT(r.err, HasSubstr("Warning: unknown output format \"wide\""));
  r = Tarn({"available-releases", "list", "-o", "listtable"});
  // The seeded certs release gives this list a row, so neither the format warning nor the empty
  // table line is due.
  EXPECT_EQ(r.err, "");
}

// Covers -o - for an installed add-on and for a release, then feeds the printed template back into
// an install to show that the export can be used as a values file.
TEST_F(HintsTest, DashWritesExportsToStandardOutput) {
  std::string ns = Workload("dash");
  std::string values = home_->Write("values.yaml", "replicas: 2\n");
  ASSERT_EQ(Tarn({"install", "create", "certs", "--cluster-name", "c1", "-n", ns, "--version",
                  "1.0.0", "-f", values, "-y"})
                .exitCode,
            0);
  // Standard output carries the values alone, the object goes to standard
  // error: "-o - > values.yaml" gives a values file.
  auto plain = Tarn({"install", "get", "certs", "--cluster-name", "c1", "-n", ns});
  auto r = Tarn({"install", "get", "certs", "--cluster-name", "c1", "-n", ns, "-o", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The values were given as YAML and come back as indented JSON, without the defaults of the
  // schema: installCRDs was not set and is not listed.
  EXPECT_EQ(r.out, "{\n    \"replicas\": 2\n}\n");
  // What goes to standard output without -o moves to standard error unchanged, so nothing is lost
  // when the values are redirected.
  EXPECT_EQ(r.err, plain.out);

  auto release = Tarn({"available", "get", "certs", "--version", "1.0.0"});
  r = Tarn({"available", "get", "certs", "--version", "1.0.0", "-o", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, release.out);
  EXPECT_THAT(r.out, ::testing::StartsWith("# "));
  EXPECT_THAT(r.out, HasSubstr("installCRDs: true"));
  // The dash must not be taken as a file name as well.
  EXPECT_FALSE(util::PathExists(home_->Path() + "/-"));
  // The template, uncommented, is a values file install create takes.
  std::string uncommented;
  for (const auto& line : util::Split(r.out, "\n")) {
    // Each line of the template starts with "# ": "# installCRDs: true" becomes "installCRDs:
    // true". Empty lines have no such prefix, and substr(2) on one would throw.
    if (!line.empty()) uncommented += line.substr(2) + "\n";
  }
  std::string reused = home_->Write("template.yaml", uncommented);
  // A new namespace, because certs is already installed on c1 in the first one and a create with
  // other values would be refused.
  std::string other = Workload("dash-again");
  auto create = Tarn({"install", "create", "certs", "--cluster-name", "c1", "-n", other,
                      "--version", "1.0.0", "-f", reused, "-y"});
  EXPECT_EQ(create.exitCode, 0) << create.err;
  auto config = emu_->Get(kAddons, "AddonConfig", other, "c1-certs");
  ASSERT_TRUE(config);
  // Exit code 0 is not proof enough, as values that break the schema still install with a warning.
  // The stored value shows that the file was read, and true is the default from the schema.
  EXPECT_EQ((*config)["spec"]["values"]["installCRDs"], true);

  // Any other value is still a file name.
  r = Tarn({"available", "get", "certs", "--version", "1.0.0", "-o", "./-"});
  EXPECT_EQ(r.out, release.out);
  EXPECT_TRUE(util::PathExists(home_->Path() + "/-"));
}

// Checks that schema errors are reported and do not stop the install, and that the schema is read
// before the first object is created.
TEST_F(HintsTest, ValuesThatBreakTheSchemaAreNamedBeforeAnythingIsWritten) {
  std::string ns = Workload("schema");
  // Breaks each of the three properties once: name is required and missing, installCRDs is no
  // boolean, and replicas is below its minimum of 1.
  std::string bad = home_->Write("bad.yaml", "installCRDs: notabool\nreplicas: 0\n");
  // Empties the emulator's log so that the order checked below comes from this one command.
  emu_->ClearRequests();
  auto r = Tarn({"install", "create", "certs", "--cluster-name", "c1", "-n", ns, "--version",
                 "1.0.0", "-f", bad, "-y"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string warning =
      "Warning: the values in " + bad + " break the schema of AddonRelease certs.1.0.0: ";
  // A full comparison, so it also fixes the order of the warnings and that they come before the
  // line about the install.
  EXPECT_EQ(r.err, warning + "name: Required value\n" + warning +
                       "installCRDs: Invalid value: \"string\": installCRDs in body must be of "
                       "type boolean: \"string\"\n" +
                       warning +
                       "replicas: Invalid value: 0: replicas in body should be greater than or "
                       "equal to 1\n"
                       "Addon 'certs' is being installed in the cluster c1\n");
  // The values are written as given, after the definition was read.
  auto config = emu_->Get(kAddons, "AddonConfig", ns, "c1-certs");
  ASSERT_TRUE(config);
  // Neither corrected nor dropped: the string reaches the cluster as it was in the file.
  EXPECT_EQ((*config)["spec"]["values"]["installCRDs"], "notabool");
  std::vector<std::string> order;
  // A copy of the array. Looping over the element of the temporary directly would leave the loop
  // with a reference into a destroyed object.
  const Json log = emu_->Requests()["requests"];
  for (const auto& q : log) {
    std::string path = q.value("path", "");
    // Keeps the reads of the schema definition and all creates, and drops the other lookups, whose
    // number and order are not under test.
    if (path.find("addonconfigdefinitions") != std::string::npos ||
        q.value("verb", "") == "create") {
      // The last path segment is the object's name for a get and the resource for a create, which
      // is sent to the collection: hence "get certs.1.0.0" but "create addonconfigs".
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
  std::string good = home_->Write("good.yaml", "name: web\ninstallCRDs: false\nreplicas: 2\n");
  // All three properties are valid now. The exact comparison below leaves no room for a warning.
  r = Tarn({"install", "update", "certs", "--cluster-name", "c1", "-n", ns, "-f", good, "-y"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "Getting AddonConfig with name c1-certs under namespace schema\n"
            "Addon 'certs' in the cluster c1 is being updated \n");
}

// Without -y the tool asks first, and the user should know about broken values when answering. The
// same command is run with a no and then a yes, followed by an update that is declined.
TEST_F(HintsTest, SchemaWarningsComeBeforeTheQuestion) {
  std::string ns = Workload("schema-ask");
  // Two breaks this time, the missing name and replicas 0, so two warnings are expected.
  std::string bad = home_->Write("unnamed.yaml", "replicas: 0\n");
  const std::string warnings =
      "Warning: the values in " + bad +
      " break the schema of AddonRelease certs.1.0.0: name: Required value\n"
      "Warning: the values in " +
      bad +
      " break the schema of AddonRelease certs.1.0.0: replicas: Invalid value: 0: replicas in "
      "body should be greater than or equal to 1\n";
  // No: nothing is written.
  auto r = Tarn({"install", "create", "certs", "--cluster-name", "c1", "-n", ns, "--version",
                 "1.0.0", "-f", bad},
                "n\n");
  EXPECT_EQ(r.exitCode, 1);
  // The question ends without a newline and the typed answer is not part of the output, so the
  // error follows on the same line.
  EXPECT_EQ(r.err, warnings +
                       "Installing addon 'certs' for cluster 'c1'. Are you sure? [y/N]: "
                       "Error: aborted\n");
  // A no must leave no trace: neither of the two objects and no audit file.
  EXPECT_FALSE(emu_->Get(kAddons, "AddonConfig", ns, "c1-certs"));
  EXPECT_FALSE(emu_->Get(kAddons, "AddonInstall", ns, "certs-c1"));
  EXPECT_FALSE(util::PathExists(AuditFile("c1")));

  // Yes: installed as before.
  r = Tarn({"install", "create", "certs", "--cluster-name", "c1", "-n", ns, "--version", "1.0.0",
            "-f", bad},
           "y\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The warnings appear once, ahead of the question, and are not repeated after the yes.
  EXPECT_EQ(r.err, warnings +
                       "Installing addon 'certs' for cluster 'c1'. Are you sure? [y/N]: "
                       "Addon 'certs' is being installed in the cluster c1\n");
  EXPECT_TRUE(emu_->Get(kAddons, "AddonConfig", ns, "c1-certs"));

  // Update: the same order; a no keeps the values.
  std::string worse = home_->Write("worse.yaml", "name: web\nreplicas: -1\n");
  r = Tarn({"install", "update", "certs", "--cluster-name", "c1", "-n", ns, "-f", worse}, "n\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Warning: the values in " + worse +
                " break the schema of AddonRelease certs.1.0.0: replicas: Invalid value: -1: "
                "replicas in body should be greater than or equal to 1\n"
                "Updating installed addon 'certs' for cluster 'c1'. Are you sure? [y/N]: "
                "Error: aborted\n");
  auto config = emu_->Get(kAddons, "AddonConfig", ns, "c1-certs");
  ASSERT_TRUE(config);
  // Still the 0 from the install that was confirmed, not the -1 of the declined update.
  EXPECT_EQ((*config)["spec"]["values"]["replicas"], 0);
}

}  // namespace
}  // namespace drel::e2e
