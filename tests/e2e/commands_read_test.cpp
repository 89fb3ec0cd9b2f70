// The reading commands, end to end: the built tarn-addon against the emulator.
#include <chrono>
#include <filesystem>

#include "e2e/commands_fixture.h"
#include "util/file.h"

namespace drel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A catalogue with an internal add-on, releases with odd package fields, a
// release whose schema is the worked example of the default-values template,
// and the workload cluster c1 in "reads" running three add-ons.
const char* kSeed = R"(apiVersion: v1
kind: Namespace
metadata: {name: reads}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepository
metadata: {name: standard, namespace: korvath-system-ostra-public}
spec:
  targetRepositoryName: standard
  version: v1
  fetch: {stowboxBundle: {imageURL: "registry.example/standard:v1?a=1&b=<2>"}}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepository
metadata: {name: bare, namespace: korvath-system-ostra-public}
spec: {targetRepositoryName: bare, version: v0, fetch: {stowboxBundle: {imageURL: ""}}}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRepositoryInstall
metadata:
  name: default-addon-repo-install
  namespace: korvath-system-ostra-public
  labels: {addons.drel.dev/default-addon-repository-install: ""}
spec: {addonRepositoryRef: {name: standard, namespace: korvath-system-ostra-public}}
---
apiVersion: addons.drel.dev/v1alpha1
kind: Addon
metadata:
  name: agent
  namespace: korvath-system-ostra-public
  labels: {addons.drel.dev/internal: "true"}
spec: {description: platform agent}
---
apiVersion: addons.drel.dev/v1alpha1
kind: Addon
metadata:
  name: shout
  namespace: korvath-system-ostra-public
  labels: {addons.drel.dev/internal: "TRUE"}
spec: {description: not internal}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonConfigDefinition
metadata: {name: metrics.2.0.0, namespace: korvath-system-ostra-public}
spec:
  schema:
    openAPIV3Schema:
      type: object
      required: [name]
      properties:
        replicas: {type: integer, default: 1}
        name: {type: string}
        image:
          type: object
          properties:
            repository: {type: string, default: library/app}
            pullPolicy: {type: string}
        proxy:
          type: object
          nullable: true
          properties:
            host: {type: string, default: proxy.example}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata:
  name: metrics.1.10.0
  namespace: korvath-system-ostra-public
  labels: {drel.dev/addon-release-version: 1.10.0}
spec: {addonRef: {name: metrics}, version: 1.10.0, package: {refName: p, version: ""}}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata:
  name: metrics.2.0.0
  namespace: korvath-system-ostra-public
  labels: {drel.dev/addon-release-version: 2.0.0}
spec:
  addonRef: {name: metrics}
  version: 2.0.0
  package: {refName: metrics.example, version: 2.0.0+1}
  addonConfigDefinitionRef: {name: metrics.2.0.0, namespace: korvath-system-ostra-public}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonRelease
metadata:
  name: agent.1.0.0
  namespace: korvath-system-ostra-public
  labels: {drel.dev/addon-release-version: 1.0.0}
spec: {addonRef: {name: agent}, version: 1.0.0, package: {refName: "", version: "1.0"}}
---
apiVersion: addons.drel.dev/v1alpha1
kind: AddonConfig
metadata: {name: c1-metrics, namespace: reads}
spec:
  values: {replicas: 2, note: "a<b & c>d", zeta: 1.50, alpha: true}
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c1-metrics, namespace: reads}
spec: {clusterName: c1, addonRef: {name: metrics}}
status:
  conditions: [{type: Ready, status: "True", lastTransitionTime: "2026-01-06T10:02:00Z", reason: Reconciled, message: ""}]
  releaseRef: {name: metrics.2.0.0, namespace: korvath-system-ostra-public}
  addonConfigName: c1-metrics
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c1-agent, namespace: reads}
spec: {clusterName: c1, addonRef: {name: agent}, paused: true}
status:
  conditions: [{type: Ready, status: "False", lastTransitionTime: "2026-01-06T10:02:00Z", reason: Failed, message: ""}]
  releaseRef: {name: agent.1.0.0, namespace: korvath-system-ostra-public}
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c1-ghost, namespace: reads}
spec: {clusterName: c1, addonRef: {name: ghost}}
---
apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c2-metrics, namespace: reads}
spec: {clusterName: c2, addonRef: {name: metrics}}
)";

// The reads run against a server that speaks only HTTP/1.1, as one behind a
// proxy that speaks nothing newer; the other programs get HTTP/2.
class ReadTest : public CommandsTest {
 protected:
  // Runs once, before the first test here, so the tests share one emulator while SetUp gives each
  // its own home. Objects a test applies stay there for the tests after it, which is why exact
  // listings depend on tests not adding to the shared catalogue or to namespace "reads".
  static void SetUpTestSuite() {
    EmulatorOptions o;
    // Has to be set before StartSeeded, which hands the options to the emulator as it starts.
    o.http1Only = true;
    StartSeeded(kSeed, kBaseSeed, o);
  }
};

TEST_F(ReadTest, SpeaksHTTP1ToAServerThatOffersNothingNewer) {
  // The request log also holds what earlier tests sent, so it is emptied to leave just this run's
  // requests.
  emu_->ClearRequests();
  auto r = Tarn({"install", "list", "--cluster-name", "c1", "--namespace", "reads"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Json log = emu_->Requests()["requests"];
  // An empty log would let the loop below pass without checking anything.
  ASSERT_FALSE(log.empty());
  for (const auto& q : log) EXPECT_EQ(q["protocol"], "HTTP/1.1") << q.dump();
}

// The commands cover listing, creating and getting. The create passes --yes, so it cannot stop at
// a confirmation before it reaches the missing context.
TEST_F(ReadTest, WithoutAnActiveContextEveryCommandFails) {
  const std::vector<std::vector<std::string>> commands = {
      {"repository", "list"},
      {"install", "list", "--cluster-name", "c1"},
      {"install", "create", "metrics", "--cluster-name", "c1", "--yes"},
      {"available", "get", "metrics"},
  };
  // A second home with nothing in it, because SetUp has already written a valid host configuration
  // into home_. The first run in the loop uses this one and the second run uses home_.
  TempDir empty("drel-nohome");
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    // No host configuration file at all.
    // (The error line is followed by one line of guidance, which names the file.)
    auto r = e2e::Run(TarnAddon(), {.args = args, .home = empty.Path()});
    EXPECT_EQ(r.exitCode, 1);
    // Just the start is compared, since the guidance line after it contains the path of the
    // temporary home, which the next check looks for.
    EXPECT_THAT(r.err, ::testing::StartsWith("Error: no current context set\n"));
    EXPECT_THAT(r.err, HasSubstr(empty.Path() + "/.config/tarn/config.yaml"));
    EXPECT_EQ(r.out, "");
    // TARN_CONFIG set to the empty string, with a valid file in HOME.
    r = e2e::Run(TarnAddon(), {.args = args, .env = {{"TARN_CONFIG", ""}}, .home = home_->Path()});
    // This run goes through e2e::Run because Tarn() passes TARN_CONFIG as nullopt. Set but empty
    // is a case of its own: the program reports it and does not fall back to the valid file in
    // HOME.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, ::testing::StartsWith("Error: no current context set\nTARN_CONFIG is set "
                                             "but empty"));
  }
  // Checked after the loop, so it covers the four commands together: failing on the missing
  // context must come before the program creates its own directory. ConfigDir() would be the wrong
  // path here, as it is built from home_.
  EXPECT_FALSE(std::filesystem::exists(empty.Path() + "/.config/tarn/drel"));
}

TEST_F(ReadTest, ActiveContextWithoutClusterOptions) {
  // Replaces the file SetUp wrote. The context is found and active but carries globalOpts where
  // clusterOpts is needed, so the error differs from the one for having no context, and it names
  // the context.
  home_->Write(".config/tarn/config.yaml",
               "contexts:\n- name: g\n  contextType: kubernetes\n"
               "  globalOpts: {endpoint: https://example}\n"
               "currentContext: {kubernetes: g}\n");
  auto r = Tarn({"repository", "list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: active context \"g\" has no cluster options (clusterOpts)\n");
}

TEST_F(ReadTest, RepositoryListInEachForm) {
  auto r = Tarn({"repository", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Rows are sorted by name, although the seed has standard first. A column is as wide as its
  // longest cell plus two spaces, trailing ones included: the source is 38 characters long, so
  // SOURCE is followed by 34 spaces and the empty source of bare becomes 40.
  EXPECT_EQ(r.out,
            "  NAME      NAMESPACE                    SOURCE                                  \n"
            "  bare      korvath-system-ostra-public                                          \n"
            "  standard  korvath-system-ostra-public  registry.example/standard:v1?a=1&b=<2>  \n");

  r = Tarn({"repository", "list", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"name\": \"bare\",\n"
            "    \"namespace\": \"korvath-system-ostra-public\",\n"
            "    \"version\": \"v0\",\n"
            "    \"url\": \"\"\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"standard\",\n"
            "    \"namespace\": \"korvath-system-ostra-public\",\n"
            "    \"version\": \"v1\",\n"
            "    \"url\": \"registry.example/standard:v1?a=1\\u0026b=\\u003c2\\u003e\"\n"
            "  }\n"
            "]");

  r = Tarn({"repository", "list", "-o", "yaml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("-   name: bare\n    namespace: korvath-system-ostra-public\n"));

  // Only the exact lower-case words select JSON or YAML.
  auto upper = Tarn({"repository", "list", "-o", "JSON"});
  // Compared with a fresh run without -o, which shows that an unknown format word falls back to
  // the table instead of being an error.
  EXPECT_EQ(upper.out, Tarn({"repository", "list"}).out);

  r = Tarn({"repository", "list", "-o", "listtable"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // This form turns the table on its side: a label with a colon, then the values of all rows
  // joined by commas.
  EXPECT_THAT(r.out, HasSubstr("NAME:"));
  EXPECT_THAT(r.out, HasSubstr("bare, standard"));
}

TEST_F(ReadTest, ListToAFullDeviceFails) {
  // A shell is needed to point standard output at /dev/full, where writes fail with "no space left
  // on device". The argument after the script becomes $0, so the program's path needs no quoting
  // inside the script, and exec replaces the shell, so the exit code and the error text are the
  // program's own.
  auto r = e2e::Run("/bin/sh",
                    {.args = {"-c", "exec \"$0\" repository list -o json >/dev/full", TarnAddon()},
                     .env = {{"TARN_CONFIG", std::nullopt}},
                     .home = home_->Path(),
                     .cwd = home_->Path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: write /dev/stdout: no space left on device\n");
}

TEST_F(ReadTest, SingleObjectsPrintAsIndentedJSON) {
  auto r = Tarn({"repository", "get", "standard"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A single object is indented by four spaces where the lists use two, and kind comes first.
  EXPECT_THAT(r.out, StartsWith("{\n    \"kind\": \"AddonRepository\",\n"));
  EXPECT_THAT(r.out, HasSubstr("\n        \"name\": \"standard\",\n"));
  EXPECT_THAT(
      r.out,
      HasSubstr("\"imageURL\": \"registry.example/standard:v1?a=1\\u0026b=\\u003c2\\u003e\""));
  // Unlike the JSON lists, a single object ends with a newline.
  EXPECT_THAT(r.out, ::testing::EndsWith("\n}\n"));

  r = Tarn({"repository-install", "get", "default-addon-repo-install"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("{\n    \"kind\": \"AddonRepositoryInstall\",\n"));
  EXPECT_THAT(r.out, HasSubstr("\"addonRepositoryRef\": {\n"));

  r = Tarn({"repository", "get", "missing"});
  EXPECT_EQ(r.exitCode, 1);
  // Standard output stays empty on failure, so a caller that pipes it gets no partial object.
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: unable to get AddonRepository with name missing: "));
  EXPECT_THAT(r.err, HasSubstr("not found"));
}

TEST_F(ReadTest, RepositoryInstallList) {
  auto r = Tarn({"repository-install", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The ADDONREPOSITORY cell is the name in spec.addonRepositoryRef, not the name of the install
  // object itself.
  EXPECT_EQ(
      r.out,
      "  NAME                        NAMESPACE                    ADDONREPOSITORY  READY  \n"
      "  default-addon-repo-install  korvath-system-ostra-public  standard         True   \n");
}

TEST_F(ReadTest, AvailableListHidesInternalAddOns) {
  auto r = Tarn({"available", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The label has to be exactly "true": agent is hidden, but shout, labelled "TRUE", is listed.
  // The metrics row comes from kBaseSeed, since kSeed has releases of metrics but no Addon object
  // for it.
  EXPECT_EQ(r.out,
            "  NAMESPACE                    ADDONNAME  DESCRIPTION     \n"
            "  korvath-system-ostra-public  metrics    metrics server  \n"
            "  korvath-system-ostra-public  shout      not internal    \n");

  r = Tarn({"available", "list", "--show-internal"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The flag does two things: it lets agent through and adds the INTERNAL column. That column
  // shows false for shout, in line with the exact match on the label.
  EXPECT_EQ(r.out,
            "  NAMESPACE                    ADDONNAME  DESCRIPTION     INTERNAL  \n"
            "  korvath-system-ostra-public  agent      platform agent  true      \n"
            "  korvath-system-ostra-public  metrics    metrics server  false     \n"
            "  korvath-system-ostra-public  shout      not internal    false     \n");

  r = Tarn({"available", "list", "-o", "yaml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // YAML carries internal even without the flag, and as a quoted string, not a boolean. Readers of
  // this output depend on both.
  EXPECT_THAT(r.out,
              StartsWith("-   addonName: metrics\n    namespace: korvath-system-ostra-public\n"
                         "    description: metrics server\n    internal: \"false\"\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("agent")));
}

TEST_F(ReadTest, AvailableListOfOneAddOnAndReleases) {
  // With a name the command lists that add-on's releases, not the add-on. The flag has no meaning
  // there and costs a warning on standard error, not a failure.
  auto r = Tarn({"available", "list", "metrics", "--show-internal"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "Warning: --show-internal flag is ignored when specifying an add-on name.\n");
  // Sorted by release name: 1.10.0 before 2.0.0; a package without version keeps its slash.
  EXPECT_EQ(r.out,
            "  NAMESPACE                    ADDONNAME  VERSION  ADDON-RELEASE-NAME  PACKAGE        "
            "          \n"
            "  korvath-system-ostra-public  metrics    1.10.0   metrics.1.10.0      p/             "
            "          \n"
            "  korvath-system-ostra-public  metrics    2.0.0    metrics.2.0.0       "
            "metrics.example/2.0.0+1  \n");
}

TEST_F(ReadTest, AvailableReleasesList) {
  auto r = Tarn({"available-releases", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A package name that is empty gives an empty cell, whatever its version.
  EXPECT_THAT(
      r.out,
      StartsWith("  NAMESPACE                    ADDON-RELEASE-NAME  ADDONNAME  VERSION  PACKAGE"));
  std::vector<std::string> lines;
  for (const auto& l : util::Split(r.out, "\n")) lines.push_back(l);
  // Five pieces: the header, three releases, and the empty piece after the final newline. It is an
  // ASSERT because the lines are indexed next.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_THAT(lines[1], HasSubstr("agent.1.0.0         agent      1.0.0"));
  // The package of agent.1.0.0 has version 1.0 but an empty refName, so 1.0 must not appear. The
  // space in the pattern matters: in 1.0.0 the text 1.0 is followed by a dot, so the release's own
  // version does not match.
  EXPECT_THAT(lines[1], Not(HasSubstr("1.0 ")));
  EXPECT_THAT(lines[2], HasSubstr("metrics.1.10.0"));
  EXPECT_THAT(lines[3], HasSubstr("metrics.2.0.0"));

  r = Tarn({"available-releases", "list", "--addon-name", "agent", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = util::ParseJSON(r.out);
  ASSERT_TRUE(j) << r.out;
  ASSERT_EQ(j->size(), 1u);
  // JSON keeps the package name and version in separate fields, so the version that the table
  // suppresses is still visible here.
  EXPECT_EQ((*j)[0]["packageName"], "");
  EXPECT_EQ((*j)[0]["packageVersion"], "1.0");
}

TEST_F(ReadTest, AvailableGetExportsTheDefaultValuesTemplate) {
  // The relative output path is resolved against the working directory, which Tarn() sets to the
  // test's home.
  auto r = Tarn({"available", "get", "metrics", "--version", "2.0.0", "-o", "values.yaml"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("{\n    \"kind\": \"AddonRelease\",\n"));
  std::string file = home_->Path() + "/values.yaml";
  auto text = util::ReadFile(file);
  ASSERT_TRUE(text) << text.error().Text();
  // Keys are sorted and each line is commented out. From the schema of metrics.2.0.0, replicas and
  // image.repository appear with their defaults, and name appears without a value because it is
  // required. image.pullPolicy has no default and is not required, so it is left out, and so is
  // the nullable proxy, although its host has a default.
  EXPECT_EQ(*text,
            "# image:\n"
            "#   repository: library/app\n"
            "# name:\n"
            "# replicas: 1\n");
  // A file the program creates is readable by its owner alone. FileMode gives 0 when stat fails,
  // so a missing file fails this check too.
  EXPECT_EQ(FileMode(file), 0600u);

  // An existing file is overwritten and keeps its mode.
  std::string existing =
      home_->Write("existing.yaml", "old content that is longer than the template\n");
  ::chmod(existing.c_str(), 0644);
  r = Tarn({"available-releases", "get", "metrics.2.0.0", "-o", existing});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Both commands must export the same template for the same release, so the text from the first
  // export serves as the expected value. The mode 0644 set above differs from the 0600 of a new
  // file, which makes a kept mode recognisable.
  EXPECT_EQ(*util::ReadFile(existing), *text);
  EXPECT_EQ(FileMode(existing), 0644u);

  // Without an output path nothing is written.
  r = Tarn({"available-releases", "get", "metrics.1.10.0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // This release has no addonConfigDefinitionRef. Getting it without -o succeeds, while the next
  // test shows that exporting its values fails.
  EXPECT_THAT(r.out, HasSubstr("\"name\": \"metrics.1.10.0\""));
}

TEST_F(ReadTest, AvailableGetExportErrors) {
  // A release without a configuration definition: nothing printed.
  auto r = Tarn({"available", "get", "metrics", "--version", "1.10.0", "-o", "v.yaml"});
  EXPECT_EQ(r.exitCode, 1);
  // The default values are worked out before the release is printed, so this error leaves standard
  // output empty and no file behind. The write error below comes later, after the release has been
  // printed.
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("can not get default config values for the addon"));
  EXPECT_FALSE(util::PathExists(home_->Path() + "/v.yaml"));

  // A directory that does not exist: the release is printed, then the write fails.
  r = Tarn({"available", "get", "metrics", "--version", "2.0.0", "-o", "nodir/v.yaml"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.out, StartsWith("{\n"));
  EXPECT_EQ(r.err,
            "Error: exporting package default values: open nodir/v.yaml: no such file or "
            "directory\n");
  // The same failure through the other command. Its message has a different prefix, so the two
  // texts have to be kept apart when either changes.
  r = Tarn({"available-releases", "get", "metrics.2.0.0", "-o", "nodir/v.yaml"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: writing default values: open nodir/v.yaml: no such file or directory\n");
}

TEST_F(ReadTest, InstallListFiltersInternalAddOns) {
  auto r = Tarn({"install", "list", "--cluster-name", "c1", "-n", "reads"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // agent is internal; ghost's Addon is missing, so its marker is "unknown" and it stays.
  EXPECT_THAT(
      r.out,
      StartsWith("  ADDONNAME  NAMESPACE  ADDONRELEASENAME  PAUSED  READY     DELETE/UPGRADE  \n"));
  // The ghost object has no status, which gives an empty release name and NotReady. For metrics,
  // the release name comes from status.releaseRef.
  EXPECT_THAT(r.out, HasSubstr("  ghost      reads                        false   NotReady"));
  EXPECT_THAT(r.out, HasSubstr("  metrics    reads      metrics.2.0.0     false   True"));
  EXPECT_THAT(r.out, Not(HasSubstr("agent")));
  // The failed lookup is reported on standard error, but the command still exits with 0 and prints
  // its rows.
  EXPECT_THAT(r.err, HasSubstr("failed to check internal status for addon \"ghost\""));

  r = Tarn({"install", "list", "--cluster-name", "c1", "-n", "reads", "--show-internal"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto lines = util::Split(r.out, "\n");
  // The header, agent, ghost and metrics in name order, and the empty piece after the last
  // newline.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_THAT(lines[0], ::testing::EndsWith("INTERNAL  "));
  EXPECT_THAT(lines[1], HasSubstr("agent"));
  // This is PAUSED followed by READY. PAUSED is six wide plus two spaces, so true is followed by
  // four. In the same way INTERNAL takes ten characters, which gives the padding after true,
  // unknown and false in the checks below.
  EXPECT_THAT(lines[1], HasSubstr("true    False"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("true      "));
  EXPECT_THAT(lines[2], ::testing::EndsWith("unknown   "));
  EXPECT_THAT(lines[3], ::testing::EndsWith("false     "));

  r = Tarn({"install", "list", "--cluster-name", "c1", "-n", "reads", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = util::ParseJSON(r.out);
  ASSERT_TRUE(j) << r.out;
  // The filter applies to JSON as well, so agent is missing and ghost is first.
  ASSERT_EQ(j->size(), 2u);
  EXPECT_EQ((*j)[0]["addonName"], "ghost");
  // A string, because it has three values: "true", "false" and "unknown". By contrast paused is a
  // real boolean, and it is false when the spec does not set it, as for c1-metrics.
  EXPECT_EQ((*j)[0]["internal"], "unknown");
  EXPECT_EQ((*j)[1]["name"], "c1-metrics");
  EXPECT_EQ((*j)[1]["paused"], false);

  r = Tarn({"install", "list", "--cluster-name", "c1", "-n", "reads", "-o", "listtable"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("ghost, metrics"));
}

TEST_F(ReadTest, InstallListOfOnlyInternalAddOnsPrintsAnEmptyList) {
  // A namespace of its own, because the object stays in the shared emulator and would otherwise
  // show up in the tests that list "reads".
  emu_->CreateNamespace("only-internal");
  emu_->Apply(R"(apiVersion: addons.drel.dev/v1alpha1
kind: ClusterAddon
metadata: {name: c9-agent, namespace: only-internal}
spec: {clusterName: c9, addonRef: {name: agent}}
)");
  auto r = Tarn({"install", "list", "--cluster-name", "c9", "-n", "only-internal", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // When the filter removes the last row the result is still a JSON array, not null or empty
  // output, so it can be parsed like any other list.
  EXPECT_EQ(r.out, "[]");
  r = Tarn({"install", "list", "--cluster-name", "c9", "-n", "only-internal", "-o", "json",
            "--show-internal"});
  // The second run shows that the row exists and that the filter alone emptied the first list.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"internal\": \"true\""));
}

TEST_F(ReadTest, InstallListRequestsOnlyWhatItNeeds) {
  emu_->ClearRequests();
  auto r = Tarn({"install", "list", "--cluster-name", "c1", "-n", "reads", "-o", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> requests;
  const Json log = emu_->Requests()["requests"];
  for (const Json& q : log) {
    // Verb and path are joined in the order the requests were logged. The comparison below is
    // exact, so an extra request, a missing one or a changed order fails the test.
    requests.push_back(q["verb"].get<std::string>() + " " + q["path"].get<std::string>());
  }
  // c1's three rows name no active install, and their three Addons come from
  // one list of the catalogue rather than three reads.
  EXPECT_EQ(requests, (std::vector<std::string>{
                          "get /version",
                          "list /apis/addons.drel.dev/v1alpha1/namespaces/reads/clusteraddons",
                          "list /apis/addons.drel.dev/v1alpha1/namespaces/"
                          "korvath-system-ostra-public/addons"}));
}

TEST_F(ReadTest, InstallGetPrintsAndExportsValues) {
  // An empty -o counts as no output path: the object is printed and the loop below finds no new
  // file.
  auto r = Tarn({"install", "get", "metrics", "--cluster-name", "c1", "-n", "reads", "-o", ""});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("{\n    \"kind\": \"ClusterAddon\",\n"));
  EXPECT_THAT(r.out, HasSubstr("\"addonConfigName\": \"c1-metrics\""));
  // Nothing but the host configuration in the working directory.
  for (const auto& e : std::filesystem::directory_iterator(home_->Path())) {
    EXPECT_EQ(e.path().filename(), ".config");
  }

  r = Tarn({"install", "get", "metrics", "--cluster-name", "c1", "-n", "reads", "-o", "out.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string file = home_->Path() + "/out.json";
  // The values as the server gives them, indented by four spaces, HTML characters escaped.
  EXPECT_EQ(*util::ReadFile(file),
            "{\n"
            "    \"alpha\": true,\n"
            "    \"note\": \"a\\u003cb \\u0026 c\\u003ed\",\n"
            "    \"replicas\": 2,\n"
            "    \"zeta\": 1.5\n"
            "}");
  EXPECT_EQ(FileMode(file), 0600u);
}

TEST_F(ReadTest, InstallGetWithoutConfigurationExportsNull) {
  auto r =
      Tarn({"install", "get", "agent", "--cluster-name", "c1", "-n", "reads", "-o", "agent.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The status of c1-agent has no addonConfigName, so there are no values to export; the command
  // still succeeds and writes the JSON word null. It also shows that get reaches an internal
  // add-on without a flag.
  EXPECT_EQ(*util::ReadFile(home_->Path() + "/agent.json"), "null");

  r = Tarn(
      {"install", "get", "metrics", "--cluster-name", "c1", "-n", "reads", "-o", "nodir/x.json"});
  EXPECT_EQ(r.exitCode, 1);
  // As with the default values, the object is already printed when opening the output file fails,
  // so a non-zero exit can come with complete output.
  EXPECT_THAT(r.out, StartsWith("{\n"));
  EXPECT_EQ(r.err,
            "Error: error storing config values for the addon metrics of the cluster c1: open "
            "nodir/x.json: no such file or directory\n");
}

TEST_F(ReadTest, UnreachableServerFailsWithinSeconds) {
  // A kubeconfig whose server refuses connections.
  auto kc = util::ReadFile(emu_->KubeconfigPath());
  ASSERT_TRUE(kc);
  std::string text = *kc;
  std::string url = emu_->URL();
  // Starts from the emulator's own kubeconfig so that just the address changes and the context and
  // the rest stay valid. The search resumes at the replaced text, and the loop ends because the
  // new address does not contain the emulator's URL.
  for (size_t p = text.find(url); p != std::string::npos; p = text.find(url, p)) {
    text.replace(p, url.size(), "https://127.0.0.1:1");
  }
  std::string path = home_->Write("dead-kubeconfig", text);
  home_->Write(".config/tarn/config.yaml", HostConfig(path, "emulator"));
  // A steady clock, so that a change of the system time during the run cannot distort the measured
  // duration.
  auto start = std::chrono::steady_clock::now();
  auto r = Tarn({"repository", "list"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err,
              StartsWith("Error: when listing addon repositories: unable to get cluster "
                         "client: unable to get client: Failed to invoke API on cluster : "));
  // The client gives up after its 3-second limit; the margin is for starting
  // the process.
  EXPECT_GE(took, std::chrono::milliseconds(2500));
  // kTimeFactor stretches the margin but not the limit: with a factor of 1 the bound is 8 seconds,
  // with 2 it is 13.
  EXPECT_LE(took, std::chrono::seconds(3) + std::chrono::seconds(5) * kTimeFactor);
}

TEST_F(ReadTest, MissingKubeContext) {
  // The kubeconfig is the working one, but it has no context called "nope". The error therefore
  // concerns the lookup in the file, not the connection to the server.
  home_->Write(".config/tarn/config.yaml", HostConfig(emu_->KubeconfigPath(), "nope"));
  auto r = Tarn({"available", "list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot get current supervisor cluster context: error while "
                               "getting clustername from kubeconfig: unable to find cluster name "
                               "from kubeconfig file: "));
}

}  // namespace
}  // namespace drel::e2e
