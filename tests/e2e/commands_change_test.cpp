// The commands that change repositories, repository installs and installed
// add-ons, end to end: questions, success lines, the objects on the emulator
// afterwards, and the per-cluster audit file.
#include <filesystem>

#include "e2e/commands_fixture.h"
#include "util/file.h"

namespace drel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The tests run the command line tool against an emulated management cluster, then read the
// objects back through the emulator to see what really changed. kSeed is loaded once for the
// suite, so changes stay visible to later tests. Tests therefore work in a namespace of their own,
// made by Workload, or on repositories they register themselves. Migration tests add a second
// emulator as the workload cluster and link it by a kubeconfig Secret. Prompts and success lines
// are expected on stderr, and audit files are looked up by cluster name alone, without the
// namespace.
const char* kSeed = R"(apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata:
  name: metrics.1.0.0
  namespace: korvath-system-ostra-public
  labels: {drel.dev/addon-release-version: 1.0.0}
spec: {addonRef: {name: metrics}, version: 1.0.0}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata:
  name: metrics.1.2.0
  namespace: korvath-system-ostra-public
  labels: {drel.dev/addon-release-version: 1.2.0}
spec: {addonRef: {name: metrics}, version: 1.2.0}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepository
metadata: {name: standard, namespace: korvath-system-ostra-public}
spec:
  targetRepositoryName: standard
  version: v1
  fetch: {stowboxBundle: {imageURL: registry.example/standard:v1}}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepository
metadata: {name: other, namespace: korvath-system-ostra-public}
spec:
  targetRepositoryName: other
  version: v1
  fetch: {stowboxBundle: {imageURL: registry.example/other:v1}}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepositoryInstall
metadata: {name: extra-install, namespace: korvath-system-ostra-public}
spec: {addonRepositoryRef: {name: standard, namespace: korvath-system-ostra-public}}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepositoryInstall
metadata:
  name: default-addon-repo-install
  namespace: korvath-system-ostra-public
  labels: {addons.drel.dev/default-addon-repository-install: ""}
spec: {addonRepositoryRef: {name: standard, namespace: korvath-system-ostra-public}}
)";

// Helpers for building the state a test needs. For a migration the order is
// WorkloadWithPackageInstall, then Workload, then ConnectWorkload, because the last one stores its
// Secret in the namespace that Workload creates.
class ChangeTest : public CommandsTest {
 protected:
  // Runs once, not before each test. For example, the repository install test leaves extra-install
  // pointing at other, so a later test must not expect the seeded value there.
  static void SetUpTestSuite() { StartSeeded(kSeed); }

  // A workload-cluster namespace holding the Cluster c1.
  std::string Workload(const std::string& ns) {
    // The namespace has to exist before the Cluster is applied into it. The cluster-name label on
    // the Cluster is the one that the selector of an AddonInstall matches, so it must stay equal
    // to the name c1.
    emu_->CreateNamespace(ns);
    emu_->Apply(
        "apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata: {name: c1, "
        "namespace: " +
        ns + ", labels: {cluster.x-k8s.io/cluster-name: c1}}\n");
    // Returns its argument, so that a test can create the namespace and name it in one statement.
    return ns;
  }
  bool Exists(const std::string& kind, const std::string& ns, const std::string& name) {
    // Any Get without a value counts as absent, whatever the error was. Tests that need the error
    // text call Get themselves.
    return emu_->Get(kAddons, kind, ns, name).has_value();
  }
  // A workload cluster of its own holding the PackageInstall p (namespace
  // pkg) with the values text in its values Secret, its app ConfigMap and
  // service account.
  std::unique_ptr<Emulator> WorkloadWithPackageInstall(const std::string& values) {
    // This emulator is separate from the shared one and runs the workload set of controllers, so
    // each migration test starts with an untouched PackageInstall.
    EmulatorOptions wo;
    wo.controllers = "workload";
    auto workload = Emulator::Start(wo);
    workload->CreateNamespace("pkg");
    // Nothing is put here at first. A migration copies the app's ConfigMap into this namespace, so
    // it has to exist beforehand.
    workload->CreateNamespace("korvath-system-drel");
    // The names belong together: for the PackageInstall p in pkg, the migration test expects p.app
    // and p-pkg-sa to be gone afterwards. Renaming one of them here would make those checks pass
    // without proving anything.
    workload->Apply(R"(apiVersion: packaging.korvath.dev/v1alpha1
kind: PackageInstall
metadata: {name: p, namespace: pkg}
spec:
  packageRef: {refName: metrics.example}
  values: [{secretRef: {name: p-pkg-values}}]
---
apiVersion: v1
kind: ConfigMap
metadata: {name: p.app, namespace: pkg, labels: {l: "1"}}
data: {spec: x}
---
apiVersion: v1
kind: ServiceAccount
metadata: {name: p-pkg-sa, namespace: pkg}
)");
    // The Secret is built as JSON, not inside the YAML above, because values is free text: line
    // breaks or a "#" in it need no quoting this way. The check is an EXPECT because gtest's
    // ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(
        workload->Create(Json{{"apiVersion", "v1"},
                              {"kind", "Secret"},
                              {"metadata", {{"name", "p-pkg-values"}, {"namespace", "pkg"}}},
                              {"stringData", {{"values.yaml", values}}}}));
    return workload;
  }
  // The workload cluster's kubeconfig Secret in the management namespace ns.
  void ConnectWorkload(Emulator& workload, const std::string& ns) {
    // The kubeconfig is read from the running workload emulator, so that one has to be started
    // first. A failing ASSERT here leaves only this helper; the test is marked as failed but
    // continues with its next line.
    auto kubeconfig = util::ReadFile(workload.KubeconfigPath());
    ASSERT_TRUE(kubeconfig);
    // Cluster API's convention is a Secret called after the cluster with "-kubeconfig" added,
    // holding the file under the key value. The name is fixed to c1, matching the Cluster that
    // Workload creates.
    ASSERT_TRUE(emu_->Create(Json{{"apiVersion", "v1"},
                                  {"kind", "Secret"},
                                  {"metadata", {{"name", "c1-kubeconfig"}, {"namespace", ns}}},
                                  {"stringData", {{"value", *kubeconfig}}}}));
  }
  std::string RepoFile(const std::string& name, const std::string& ns = kPublic) {
    // Gives back the path of the written file. The text "version: v9" is searched for and replaced
    // by the register test, so it has to stay in this spelling.
    return home_->Write(name + ".yaml",
                        "apiVersion: addons.drel.dev/v1alpha1\n"
                        "kind: AddonRepository\n"
                        "metadata:\n  name: " +
                            name + "\n  namespace: " + ns +
                            "\nspec:\n  targetRepositoryName: " + name +
                            "\n  version: v9\n"
                            "  fetch: {stowboxBundle: {imageURL: reg/" +
                            name + ":v9}}\n");
  }
};

// ---- Repositories.

TEST_F(ChangeTest, RegisterAsksAndCreatesTheRepository) {
  std::string file = RepoFile("partner");
  // Kept apart because both refusals and the success print it first on stderr. The typed answer is
  // not echoed, so the next message follows on the same line.
  const std::string question =
      "Registering add-on repository 'partner' under namespace 'korvath-system-ostra-public'. "
      "Are you sure? [y/N]: ";
  // Refusals change nothing.
  for (std::string answer : {"n\n", "yes\n", "\n", ""}) {
    SCOPED_TRACE(answer);
    // Even the full word "yes" is a refusal, as are an empty line and the empty string, which
    // gives end of input without any answer.
    auto r = Tarn({"repository", "register", "-f", file}, answer);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, question + "Error: aborted\n");
    EXPECT_FALSE(Exists("AddonRepository", kPublic, "partner"));
  }
  // Spaces around the letter are ignored, so " y " counts as consent.
  auto r = Tarn({"repository", "register", "-f", file}, " y \n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, question + "The add-on repository 'partner' is registered\n");
  auto repo = emu_->Get(kAddons, "AddonRepository", kPublic, "partner");
  ASSERT_TRUE(repo);
  // Reads a nested field from the server's copy, to show that the spec was sent along with the
  // name.
  EXPECT_EQ((*repo)["spec"]["fetch"]["stowboxBundle"]["imageURL"], "reg/partner:v9");

  // Registering exactly the same repository again (a rerun after a lost
  // answer) finds it registered.
  r = Tarn({"repository", "register", "-f", file, "--yes"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // With --yes the question is not printed at all, so the success line is the whole of stderr.
  EXPECT_EQ(r.err, "The add-on repository 'partner' is registered\n");
  // Another definition under the name fails at the create with the server's error.
  std::string other = *util::ReadFile(file);
  // 11 is the length of "version: v9". The image address also ends in v9 but does not contain this
  // text, so only spec.version changes, from v9 to v10, while the name stays the same.
  other.replace(other.find("version: v9"), 11, "version: v10");
  ASSERT_TRUE(util::WriteFile(file, other));
  r = Tarn({"repository", "register", "-f", file, "--yes"});
  EXPECT_EQ(r.exitCode, 1);
  // Only the command's own prefix and the words "already exists" are compared, which leaves the
  // rest of the server's text free to differ.
  EXPECT_THAT(r.err, StartsWith("Error: failed to register the add-on repository partner: "));
  EXPECT_THAT(r.err, HasSubstr("already exists"));
}

TEST_F(ChangeTest, RegisterRefusesBadFilesBeforeAsking) {
  struct Case {
    std::string name;
    std::string file;
    std::string err;
  };
  // Nothing is written at this path, so opening it fails.
  std::string missing = home_->Path() + "/missing.yaml";
  // The kind-less row does have a metadata name, x, and is still reported as having an empty name.
  // The last row stops at the prefix, since the parser's own message follows it.
  const Case cases[] = {
      {"wrong namespace", RepoFile("elsewhere", "default"),
       "Error: the add-on repository Namespace can only be korvath-system-ostra-public\n"},
      {"kind-less",
       home_->Write("kindless.yaml",
                    "metadata: {name: x, namespace: " + std::string(kPublic) + "}\n"),
       "Error: the add-on repository Name cannot be empty\n"},
      {"missing", missing,
       "Error: unable to read input file: " + missing + " : open " + missing +
           ": no such file or directory\n"},
      {"not yaml", home_->Write("bad.yaml", "a: [b\n"),
       "Error: input file " + home_->Path() + "/bad.yaml is not yaml formatted: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A "y" is waiting on stdin, so a file that got past the checks would be registered and the
    // test would notice.
    auto r = Tarn({"repository", "register", "-f", c.file}, "y\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, StartsWith(c.err));
    EXPECT_THAT(r.err, Not(HasSubstr("Are you sure")));
  }
  // Looks in the namespace from the file and in the public one, so that neither creating the
  // object as written nor moving it to the permitted namespace goes unnoticed.
  EXPECT_FALSE(Exists("AddonRepository", "default", "elsewhere"));
  EXPECT_FALSE(Exists("AddonRepository", kPublic, "elsewhere"));
}

TEST_F(ChangeTest, RegisterUsesTheAddonRepositoryDocumentOfTheFile) {
  // The ConfigMap comes first on purpose: a command that read only the first document would not
  // find the repository.
  std::string file = home_->Write("multi.yaml",
                                  "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: cm, "
                                  "namespace: korvath-system-ostra-public}\n"
                                  "---\n"
                                  "apiVersion: addons.drel.dev/v1alpha1\nkind: AddonRepository\n"
                                  "metadata: {name: second-doc, namespace: "
                                  "korvath-system-ostra-public}\n"
                                  "spec: {targetRepositoryName: second-doc, version: v1}\n");
  auto r = Tarn({"repository", "register", "-f", file, "-y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "The add-on repository 'second-doc' is registered\n");
  EXPECT_TRUE(Exists("AddonRepository", kPublic, "second-doc"));
}

TEST_F(ChangeTest, DeleteRepository) {
  // Uses a repository of its own, because the seeded ones are still needed by other tests on the
  // same emulator.
  ASSERT_EQ(Tarn({"repository", "register", "-f", RepoFile("doomed"), "-y"}).exitCode, 0);
  auto r = Tarn({"repository", "delete", "doomed"}, "N\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Deleting the add-on repository 'doomed'. Are you sure? [y/N]: Error: aborted\n");
  // The refusal must leave the object in place, and the next deletion needs it.
  EXPECT_TRUE(Exists("AddonRepository", kPublic, "doomed"));

  // A capital Y is accepted, just like the small one.
  r = Tarn({"repository", "delete", "doomed"}, "Y\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::EndsWith("AddonRepository 'doomed' has been deleted\n"));
  EXPECT_FALSE(Exists("AddonRepository", kPublic, "doomed"));

  // Deleting a repository that is already gone is an error, unlike registering the same one twice,
  // which succeeds.
  r = Tarn({"repository", "delete", "doomed", "--yes"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, StartsWith("Error: failed to delete AddonRepository doomed under namespace "
                                "korvath-system-ostra-public: "));
}

TEST_F(ChangeTest, RepositoryInstallUpdateAndReset) {
  auto r = Tarn(
      {"repository-install", "update", "extra-install", "--addon-repository-name", "other"}, "y\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The message ends with a space before the line break. The comparison is exact, so that space
  // has to be kept.
  EXPECT_EQ(r.err,
            "Updating installed add-on repository 'extra-install' for all OSTRA Clusters. Are you "
            "sure? [y/N]: AddonRepositoryInstall 'extra-install' is being updated \n");
  auto ri = emu_->Get(kAddons, "AddonRepositoryInstall", kPublic, "extra-install");
  ASSERT_TRUE(ri);
  EXPECT_EQ((*ri)["spec"]["addonRepositoryRef"]["name"], "other");

  // The target repository must exist. The object is read again afterwards to show that the failed
  // update left the earlier target, other, in place.
  r = Tarn(
      {"repository-install", "update", "extra-install", "--addon-repository-name", "nope", "-y"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("nope"));
  EXPECT_EQ((*emu_->Get(kAddons, "AddonRepositoryInstall", kPublic,
                        "extra-install"))["spec"]["addonRepositoryRef"]["name"],
            "other");

  // Only the default repository install can be reset, after the user re-pointed it.
  r = Tarn({"repository-install", "reset", "extra-install", "--yes"});
  // In the seed, extra-install lacks the label that default-addon-repo-install carries, and it is
  // refused even though it was re-pointed just before.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: the AddonRepositoryInstall extra-install is not for standard packages. Reset "
            "is not supported\n");

  const std::string def = "default-addon-repo-install";
  // The annotation that an update of the default install sets and a reset removes. Its value is
  // empty, so the later checks look for the key and not for a value.
  const std::string skip = "addons.drel.dev/skip-ostra-managed-addon-repository-update";
  r = Tarn({"repository-install", "update", def, "--addon-repository-name", "other", "-y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto d = emu_->Get(kAddons, "AddonRepositoryInstall", kPublic, def);
  ASSERT_TRUE(d);
  // If the key were missing, [] would yield null, which differs from an empty string, so this
  // check also fails when the annotation was not written.
  EXPECT_EQ((*d)["metadata"]["annotations"][skip], "");

  r = Tarn({"repository-install", "reset", def}, "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Resetting installed add-on repository '" + def +
                       "' for all OSTRA Clusters. Are you sure? [y/N]: Error: aborted\n");
  // An aborted reset must keep the annotation. The object is fetched afresh, because d still holds
  // the state from before the command.
  EXPECT_TRUE(
      (*emu_->Get(kAddons, "AddonRepositoryInstall", kPublic, def))["metadata"]["annotations"]
          .contains(skip));

  r = Tarn({"repository-install", "reset", def, "--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "AddonRepositoryInstall '" + def + "' is being reset \n");
  d = emu_->Get(kAddons, "AddonRepositoryInstall", kPublic, def);
  ASSERT_TRUE(d);
  // Removing the last annotation may remove the whole annotations map. The default empty object
  // lets the check work in both cases.
  EXPECT_FALSE((*d)["metadata"].value("annotations", Json::object()).contains(skip));
}

// ---- Installed add-ons.

TEST_F(ChangeTest, InstallCreatesTheAddonInstall) {
  // The namespace must be unique in the suite, since AddonInstall names depend only on add-on and
  // cluster and would otherwise collide on metrics-c1.
  std::string ns = Workload("create-ok");
  auto r =
      Tarn({"install", "create", "metrics", "--cluster-name", "c1", "-n", ns, "--version", "1.2.0"},
           "y\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Installing addon 'metrics' for cluster 'c1'. Are you sure? [y/N]: "
            "Addon 'metrics' is being installed in the cluster c1\n");
  // The AddonInstall is named add-on first, metrics-c1, whereas the ClusterAddon and AddonConfig
  // are named cluster first, c1-metrics. Mixing them up would make an absence check meaningless.
  auto ai = emu_->Get(kAddons, "AddonInstall", ns, "metrics-c1");
  ASSERT_TRUE(ai);
  // A const reference, so the lookups below cannot add keys and the contains check sees the object
  // as it was stored.
  const Json& spec = (*ai)["spec"];
  EXPECT_EQ(spec["addonRef"], (Json{{"name", "metrics"}}));
  // The cluster is chosen by its label and not by a direct reference, which is why Workload has to
  // set that label.
  EXPECT_EQ(
      spec["clusters"],
      Json::parse(R"([{"selector":{"matchLabels":{"cluster.x-k8s.io/cluster-name":"c1"}}}])"));
  EXPECT_EQ(spec["crossNamespaceSelection"], "Blocked");
  // The version 1.2.0 from the command line ends up as a reference to the seeded release object,
  // whose name is metrics.1.2.0, in the public namespace.
  EXPECT_EQ(spec["releaseFilter"],
            (Json{{"ref", {{"name", "metrics.1.2.0"}, {"namespace", kPublic}}}}));
  // No values file was given, so there must be no link to an AddonConfig.
  EXPECT_FALSE(spec.contains("addonConfigNameTemplate"));
  EXPECT_FALSE((*ai)["metadata"].contains("labels"));
  // A successful change leaves no audit file.
  EXPECT_FALSE(util::PathExists(AuditFile("c1")));
  // The controllers made the ClusterAddon, which install list shows.
  r = Tarn({"install", "list", "--cluster-name", "c1", "-n", ns});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The spaces between the two columns are part of the match, so a change of the table layout
  // shows up here.
  EXPECT_THAT(r.out, HasSubstr("metrics    " + ns));
}

TEST_F(ChangeTest, InstallWithValuesCreatesTheAddonConfig) {
  std::string ns = Workload("create-values");
  std::string values = home_->Write("values.yaml", "replicas: 3\nname: m\n");
  // The release is picked by object name this time, which covers the other way of choosing one.
  auto r = Tarn({"install", "create", "metrics", "--cluster-name", "c1", "-n", ns,
                 "--addon-release-name", "metrics.1.0.0", "-f", values, "-y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto cfg = emu_->Get(kAddons, "AddonConfig", ns, "c1-metrics");
  ASSERT_TRUE(cfg);
  // The file lists replicas before name, while the expected object has name first. The 3 has to
  // arrive as a number, not as text.
  EXPECT_EQ((*cfg)["spec"]["values"], (Json{{"name", "m"}, {"replicas", 3}}));
  auto ai = emu_->Get(kAddons, "AddonInstall", ns, "metrics-c1");
  ASSERT_TRUE(ai);
  // This name is the link between the two objects: without it the stored values would exist but
  // the install would not refer to them.
  EXPECT_EQ((*ai)["spec"]["addonConfigNameTemplate"], "c1-metrics");
}

TEST_F(ChangeTest, FailedInstallKeepsTheAuditFileUntilTheNextSuccess) {
  std::string ns = Workload("audit");
  // An unknown add-on is refused by a lookup, before any AddonInstall is created for it.
  auto r = Tarn({"install", "create", "nosuch", "--cluster-name", "c1", "-n", ns, "-y"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, StartsWith("Error: addon nosuch does not exist: unable to get the addon "
                                "object nosuch: "));
  EXPECT_FALSE(Exists("AddonInstall", ns, "nosuch-c1"));
  // A release that does not exist: the attempt's trace stays in the cluster's audit file.
  r = Tarn({"install", "create", "metrics", "--cluster-name", "c1", "-n", ns, "--version", "9.9.9",
            "-y"});
  EXPECT_EQ(r.exitCode, 1);
  // The gap before the colon is where a release name would stand. The attempt gave only a version,
  // so the name is empty, and the audit line below has two spaces for the same reason.
  EXPECT_THAT(r.err, StartsWith("Error: failed to find AddonRelease : "));
  EXPECT_FALSE(Exists("AddonInstall", ns, "metrics-c1"));
  auto audit = util::ReadFile(AuditFile("c1"));
  ASSERT_TRUE(audit) << "the failed attempt keeps its audit file";
  EXPECT_THAT(*audit, HasSubstr("Getting Release with name  for addon name metrics"));
  // Only the owner may read or write the audit file.
  EXPECT_EQ(FileMode(AuditFile("c1")), 0600u);

  // A later failure appends; a success removes the file.
  ASSERT_EQ(Tarn({"install", "create", "metrics", "--cluster-name", "c1", "-n", ns, "-y"}).exitCode,
            0);
  // This install succeeded for the same cluster, so the file left by the failed attempt must be
  // gone.
  EXPECT_FALSE(util::PathExists(AuditFile("c1")));
  // Starts without an audit file, so the one found afterwards comes from this failed update.
  r = Tarn({"install", "update", "metrics", "--cluster-name", "c1", "-n", ns, "--version", "9.9.9",
            "-y"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(util::PathExists(AuditFile("c1")));
  r = Tarn({"install", "update", "metrics", "--cluster-name", "c1", "-n", ns, "--version", "1.2.0",
            "--force", "-y"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "Addon 'metrics' in the cluster c1 is being updated \n");
  EXPECT_FALSE(util::PathExists(AuditFile("c1")));
  auto ai = emu_->Get(kAddons, "AddonInstall", ns, "metrics-c1");
  ASSERT_TRUE(ai);
  // The install was created without a version, so this shows that the forced update set the
  // requested release and that the failed update before it did no lasting harm.
  EXPECT_EQ((*ai)["spec"]["releaseFilter"]["ref"]["name"], "metrics.1.2.0");
}

TEST_F(ChangeTest, AbortedInstallWritesNothing) {
  std::string ns = Workload("aborted");
  // Anything other than a plain y is a no, the word "no" included.
  auto r = Tarn({"install", "create", "metrics", "--cluster-name", "c1", "-n", ns}, "no\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Installing addon 'metrics' for cluster 'c1'. Are you sure? [y/N]: Error: aborted\n");
  EXPECT_FALSE(Exists("AddonInstall", ns, "metrics-c1"));
  // Declining is not treated like a failed change: the exit status is 1, but no audit file
  // remains.
  EXPECT_FALSE(util::PathExists(AuditFile("c1")));
}

TEST_F(ChangeTest, ClusterNamesOutsideTheLogDirectoryGetNoAuditFile) {
  std::string ns = Workload("odd-names");
  for (std::string cluster : {"..", "../../escape", "."}) {
    SCOPED_TRACE(cluster);
    // -y skips the question, so each name reaches the cluster lookup. That fails, and a failure is
    // the case in which an ordinary cluster name would leave an audit file.
    auto r = Tarn({"install", "create", "metrics", "--cluster-name", cluster, "-n", ns, "-y"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, StartsWith("Error: failed to get cluster " + cluster));
  }
  // Places where a file could appear if the name were joined to the log directory unchecked. The
  // name ".." plus ".log" gives "...log" inside logs, and "../../escape" climbs from logs through
  // the configuration directory to its parent.
  EXPECT_FALSE(util::PathExists(ConfigDir() + "/logs/...log"));
  EXPECT_FALSE(util::PathExists(ConfigDir() + "/escape.log"));
  EXPECT_FALSE(util::PathExists(home_->Path() + "/.config/escape.log"));
  EXPECT_FALSE(util::PathExists(ConfigDir() + "/logs.log"));
}

TEST_F(ChangeTest, DeleteRemovesTheInstalledAddOn) {
  std::string ns = Workload("delete");
  ASSERT_EQ(Tarn({"install", "create", "metrics", "--cluster-name", "c1", "-n", ns, "-y"}).exitCode,
            0);
  // Proves that the controllers had made the ClusterAddon, so that its absence after the deletion
  // means something.
  ASSERT_TRUE(Exists("ClusterAddon", ns, "c1-metrics"));
  auto r = Tarn({"install", "delete", "metrics", "--cluster-name", "c1", "-n", ns}, "y\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, StartsWith("Deleting installed addon 'metrics' for cluster 'c1'. Are you "
                                "sure? [y/N]: "));
  // The question and the final line are checked separately, which leaves room for other output
  // between them.
  EXPECT_THAT(
      r.err, ::testing::EndsWith("Addon 'metrics' installed in the cluster c1 has been deleted\n"));
  EXPECT_FALSE(Exists("AddonInstall", ns, "metrics-c1"));
  // The test deletes only through the command, so the ClusterAddon must have disappeared by the
  // time the command returns.
  EXPECT_FALSE(Exists("ClusterAddon", ns, "c1-metrics"));
  EXPECT_FALSE(util::PathExists(AuditFile("c1")));

  // A second deletion finds nothing and has to fail, even with -y.
  r = Tarn({"install", "delete", "metrics", "--cluster-name", "c1", "-n", ns, "-y"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("not found"));
}

TEST_F(ChangeTest, UnwritableLogFileStopsADeleteBeforeItStarts) {
  std::string ns = Workload("delete-log");
  ASSERT_EQ(Tarn({"install", "create", "metrics", "--cluster-name", "c1", "-n", ns, "-y"}).exitCode,
            0);
  // A directory given as the log file cannot be opened for writing by any user, root included, so
  // the failure does not depend on who runs the test.
  std::string logDir = home_->Path() + "/logs-dir";
  std::filesystem::create_directory(logDir);
  auto r = Tarn({"install", "delete", "metrics", "--cluster-name", "c1", "-n", ns, "-y",
                 "--log-file", logDir});
  EXPECT_EQ(r.exitCode, 1);
  // This message has no "Error: " in front, unlike the other failures in these tests.
  EXPECT_EQ(r.err, "open " + logDir + ": is a directory\n");
  // Both objects must still be there, which shows that the log file was opened before anything was
  // deleted.
  EXPECT_TRUE(Exists("AddonInstall", ns, "metrics-c1"));
  EXPECT_TRUE(Exists("ClusterAddon", ns, "c1-metrics"));
}

TEST_F(ChangeTest, MigrateAsksThreeQuestionsAndStopsAtANo) {
  // No workload cluster is prepared, because the questions come first. All three answers arrive in
  // one piece on stdin, so each question has to consume exactly one line and leave the rest for
  // the next.
  auto r = Tarn({"install", "migrate", "p", "--cluster-name", "c1", "--addon-name", "metrics"},
                "y\ny\nn\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The first question appears because no release was chosen, the second because no values file
  // was given, and the third is the actual confirmation, which gets the "n".
  EXPECT_EQ(r.err,
            "No --version or --addon-release-name provided. Data values will NOT be validated "
            "against any AddonRelease schema.\nDo you want to continue without schema "
            "validation? [y/N]: "
            "No --config-file specified. Using data values from the legacy PackageInstall "
            "resource.\n(A values file is given with --values-config-file.)\nDo you want to "
            "continue using legacy data values? [y/N]: "
            "Migrating the installed PackageInstall 'p' for cluster 'c1'.\nAre you sure you want "
            "to continue? [y/N]: Error: aborted\n");
}

TEST_F(ChangeTest, MigrateWithoutWorkloadCredentialsChangesNothing) {
  // The Cluster exists in this namespace, but ConnectWorkload is not called, so there is no
  // kubeconfig Secret to find.
  std::string ns = Workload("migrate-ns");
  auto r = Tarn({"install", "migrate", "p", "--cluster-name", "c1", "--addon-name", "metrics",
                 "--version", "1.2.0", "-n", ns, "-y"});
  EXPECT_EQ(r.exitCode, 1);
  // With -y the text that would have been a question is still printed, as a notice that it goes
  // ahead.
  EXPECT_THAT(r.err,
              HasSubstr("Migrating the installed PackageInstall 'p' for cluster 'c1'. Proceeding "
                        "automatically (--yes flag set).\n"));
  EXPECT_THAT(r.err,
              HasSubstr("Error: unable to get clusterclient for cluster c1 under namespace " + ns +
                        ": unable to get workload cluster credentials: unable to get "
                        "cluster kubeconfig. Make sure the cluster name and namespace is "
                        "correct: "));
  EXPECT_FALSE(Exists("AddonInstall", ns, "metrics-c1"));
  // The failure came after the confirmation, so the attempt leaves its audit file, unlike an
  // abort.
  EXPECT_TRUE(util::PathExists(AuditFile("c1")));
}

TEST_F(ChangeTest, MigrateHandsThePackageInstallOverToTheAddOn) {
  auto workload = WorkloadWithPackageInstall("replicas: 3\n");
  std::string ns = Workload("migrate-ok");
  // Without this Secret the command would stop at the missing credentials, as in the test above.
  ConnectWorkload(*workload, ns);

  auto r = Tarn({"install", "migrate", "p", "--cluster-name", "c1", "--addon-name", "metrics", "-n",
                 ns, "-y"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err,
              ::testing::EndsWith("PackageInstall 'p' in the cluster c1 is being migrated \n"));
  // The saved values are the user's: kept, owner-only.
  const std::string savedTo = "Configurations for PackageInstall p saved to ";
  // The test does not know the file name in advance, so it takes the path from the output:
  // everything after the fixed text up to the end of that line. The ASSERT keeps substr from
  // starting at a meaningless position.
  auto at = r.err.find(savedTo);
  ASSERT_NE(at, std::string::npos) << r.err;
  std::string saved = r.err.substr(at + savedTo.size());
  saved = saved.substr(0, saved.find('\n'));
  // The mask drops everything but the permission bits. The result must be exactly read and write
  // for the owner, since the values came from a Secret.
  EXPECT_EQ(std::filesystem::status(saved).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The YAML text "replicas: 3" is saved as compact JSON, without a line break at the end.
  EXPECT_EQ(util::ReadFile(saved).value_or(""), R"({"replicas":3})");
  // The command leaves this file in place, so the test removes it after checking.
  std::filesystem::remove(saved);
  EXPECT_TRUE(Exists("AddonInstall", ns, "metrics-c1"));
  EXPECT_FALSE(workload->Get("packaging.korvath.dev/v1alpha1", "PackageInstall", "pkg", "p"));
  // The ConfigMap p.app from pkg turns up under the ClusterAddon's name, c1-metrics, with ".app"
  // added. Its data must come across unchanged.
  auto copy = workload->Get("v1", "ConfigMap", "korvath-system-drel", "c1-metrics.app");
  ASSERT_TRUE(copy) << copy.error().Text();
  EXPECT_EQ((*copy)["data"]["spec"], "x");
  // The old copy and the service account must be gone, so that nothing of the former package
  // management stays in pkg.
  EXPECT_FALSE(workload->Get("v1", "ConfigMap", "pkg", "p.app"));
  EXPECT_FALSE(workload->Get("v1", "ServiceAccount", "pkg", "p-pkg-sa"));
  EXPECT_FALSE(util::PathExists(AuditFile("c1")));
}

TEST_F(ChangeTest, MigrateRefusesAnExistingAddOnBeforeTouchingThePackageInstall) {
  auto workload = WorkloadWithPackageInstall("replicas: 3\n");
  std::string ns = Workload("migrate-taken");
  ConnectWorkload(*workload, ns);
  // Takes the name metrics-c1, which the migration needs for its own AddonInstall.
  ASSERT_EQ(Tarn({"install", "create", "metrics", "--cluster-name", "c1", "-n", ns, "-y"}).exitCode,
            0);

  auto r = Tarn({"install", "migrate", "p", "--cluster-name", "c1", "--addon-name", "metrics", "-n",
                 ns, "-y"});
  EXPECT_EQ(r.exitCode, 1);
  // The server refuses the duplicate AddonInstall. The workload checks below show that creating it
  // comes before any change to the PackageInstall, so a refusal costs nothing.
  EXPECT_THAT(r.err, HasSubstr("Error: error while creating object for "
                               "\"addons.drel.dev/v1alpha1, Kind=AddonInstall\" " +
                               ns +
                               "/metrics-c1: addoninstalls.addons.drel.dev \"metrics-c1\" "
                               "already exists\n"));
  // The package is still managed by its PackageInstall; nothing was copied.
  EXPECT_TRUE(workload->Get("packaging.korvath.dev/v1alpha1", "PackageInstall", "pkg", "p"));
  EXPECT_TRUE(workload->Get("v1", "ConfigMap", "pkg", "p.app"));
  // The copy is the first visible trace a migration would leave on the workload side, so it must
  // not exist.
  EXPECT_FALSE(workload->Get("v1", "ConfigMap", "korvath-system-drel", "c1-metrics.app"));
}

TEST_F(ChangeTest, MigrateWithEmptyValuesSavesNoFile) {
  // The Secret is there and its text is not empty, but a lone comment holds no data once parsed.
  auto workload = WorkloadWithPackageInstall("# no values\n");
  std::string ns = Workload("migrate-empty");
  ConnectWorkload(*workload, ns);
  auto r = Tarn({"install", "migrate", "p", "--cluster-name", "c1", "--addon-name", "metrics", "-n",
                 ns, "-y"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Skipping config file save \u2014 no configuration data to persist "
                               "for PackageInstall p\n"));
  // No path may be announced, since no file was written.
  EXPECT_THAT(r.err, Not(HasSubstr("saved to")));
  // Missing values only skip the saving step; the migration itself has to go through.
  EXPECT_TRUE(Exists("AddonInstall", ns, "metrics-c1"));
}

}  // namespace
}  // namespace drel::e2e
