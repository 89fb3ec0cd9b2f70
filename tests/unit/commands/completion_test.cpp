/*
 * Checks shell completion by running the hidden __complete commands as a shell script would and
 * comparing what they print. A Completer builds the addon plugin with a lookup function that
 * answers from a fixed table and keeps each query it gets. The tests then look at the text
 * returned to the shell, at the queries made for a given command line, or at what happens when the
 * lookup fails. The fail switch has to be set before Run, since the lookup reads it while the
 * command executes.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "commands/root.h"
#include "plugin/help.h"

namespace drel::commands {
namespace {

using Kind = NameQuery::Kind;

// The addon plugin whose cluster names come from a table; every query is kept.
struct Completer {
  // Grows with each lookup over the life of the Completer, so tests that inspect it use a
  // Completer for one Run only.
  std::vector<NameQuery> queries;
  // When set, every lookup returns an error instead of names; the query is still kept.
  bool fail = false;

  struct Output {
    std::string out, err;
  };

  // Builds a new plugin for each call, so flags parsed in one run cannot affect the next. The
  // streams are local, and their text is copied into the returned Output.
  Output Run(std::vector<std::string> args) {
    plugin::SetColorEnabled(false);
    auto lookup = [this](const NameQuery& q) -> util::Result<std::vector<cli::Candidate>> {
      // Stored before the failure check, so a failing lookup leaves its query behind as well.
      queries.push_back(q);
      if (fail) return util::Failf("no answer from the cluster within 2000 ms");
      switch (q.kind) {
        case Kind::kInstalledAddons:
          // Out of order and with a duplicate on purpose: the expected "cni, metrics" shows that
          // sorting and removing repeats happen after the lookup.
          return std::vector<cli::Candidate>{{"metrics", ""}, {"cni", ""}, {"metrics", ""}};
        case Kind::kAddons:
          return std::vector<cli::Candidate>{{"metrics", "Metrics server"}, {"cni", ""}};
        case Kind::kReleases:
          return std::vector<cli::Candidate>{{"metrics.1.2.0", "metrics 1.2.0"}};
        case Kind::kVersions:
          // Sorting is by text, not by version number, so 1.10.0 is expected ahead of 1.2.0.
          return std::vector<cli::Candidate>{{"1.2.0", "metrics.1.2.0"},
                                             {"1.10.0", "metrics.1.10.0"}};
        case Kind::kClusters:
          return std::vector<cli::Candidate>{{"c2", ""}, {"c1", ""}};
        case Kind::kRepositories:
          return std::vector<cli::Candidate>{{"main-repo", ""}};
        case Kind::kRepositoryInstalls:
          return std::vector<cli::Candidate>{{"main-install", ""}};
        case Kind::kNamespaces:
          return std::vector<cli::Candidate>{{"team-apps", ""}, {"default", ""}};
      }
      // Reached only for a kind that has no case above; it keeps every path of the lambda
      // returning a value.
      return std::vector<cli::Candidate>{};
    };
    auto p = NewAddonPlugin(DefaultHandlers(), lookup);
    EXPECT_TRUE(p) << p.error().Text();
    std::ostringstream out, err;
    (*p)->Cmd().SetOut(&out);
    (*p)->Cmd().SetErr(&err);
    // Holds even for command lines that cannot be completed: such errors are reported in the
    // output and the directive, not as a failed command.
    EXPECT_TRUE((*p)->Execute(args));
    return {out.str(), err.str()};
  }
};

// The directive appears twice in a reply: as a number after a colon on the last line of standard
// output, for the shell, and by name on the error stream. This one goes with ":4", which tells the
// shell not to offer file names.
constexpr const char* kNoFile = "Completion ended with directive: ShellCompDirectiveNoFileComp\n";
// Goes with ":0", where the shell falls back to its own completion, usually files.
constexpr const char* kDefault = "Completion ended with directive: ShellCompDirectiveDefault\n";

// Each case is one press of Tab. The last argument is the word being typed, and an empty string
// means that a new word has just begun. Candidates come one per line, with a tab before the
// description if there is one, and __completeNoDesc leaves descriptions out.
TEST(CompleteTest, ProtocolOutput) {
  struct Case {
    // If a required flag is missing it is offered along with the names: "install get" lists
    // --cluster-name before cni and metrics, and once the flag is on the line only the names
    // remain. Names are also cut down to those that start with the typed word, so "available get
    // c" yields just cni.
    std::vector<std::string> args;
    // A line whose arguments are all filled gives only the directive, as for "install update x"
    // followed by a new word. The same holds after "--", where a lone "-" no longer starts a flag.
    std::string out;
    // Most cases expect no file names, so they leave this out. Those that complete files or
    // directories, or that report an error, give their own text.
    std::string err = kNoFile;
  } cases[] = {
      // Command names, sorted, hidden ones and help never.
      {{"__complete", ""},
       "available\tOperations for available add-ons\n"
       "available-releases\tOperations for available add-on releases\n"
       "install\tOperations for install add-ons\n"
       "repository\tOperations for add-on repository\n"
       "repository-install\tOperations for installed add-on repository\n"
       ":4\n"},
      {{"__complete", "av"},
       "available\tOperations for available add-ons\n"
       "available-releases\tOperations for available add-on releases\n"
       ":4\n"},
      {{"__completeNoDesc", "install", "l"}, "list\n:4\n"},
      // An alias being typed completes to itself; one found on the line works.
      {{"__complete", "install", "ls"}, "ls\tList installed add-ons in a cluster\n:4\n"},
      {{"__complete", "i", "cr"}, "create\tInstall an addon\n:4\n"},
      {{"__complete", "repo", ""},
       "delete\tDelete an add-on repository\n"
       "get\tGet details for an add-on repository\n"
       "list\tList add-on repositories\n"
       "register\tRegister an add-on repository\n"
       ":4\n"},
      // A hidden command typed in full still completes below it.
      {{"__completeNoDesc", "completion", ""}, "bash\nfish\npowershell\nzsh\n:4\n"},
      // Flag names: own flags by name, then inherited ones; given ones left out.
      {{"__complete", "install", "list", "--cluster-name", "c1", "-"},
       "--help\thelp for list\n"
       "-h\thelp for list\n"
       "--namespace\tNamespace of the workload cluster. Defaults to the current context's "
       "namespace if not specified.\n"
       "-n\tNamespace of the workload cluster. Defaults to the current context's namespace if "
       "not specified.\n"
       "--output\tOutput format: table (default), yaml, or json\n"
       "-o\tOutput format: table (default), yaml, or json\n"
       "--show-internal\tInclude internal add-ons in the list\n"
       "--log-file\tLog file path\n"
       "--verbose\tSets the log level between 0 to 9 for this command invocation.\n"
       ":4\n"},
      {{"__completeNoDesc", "install", "create", "--v"},
       "--values-config-file\n--version\n--verbose\n:4\n"},
      {{"__completeNoDesc", "install", "delete", "-y", "--"},
       "--cluster-name\n--help\n--namespace\n--log-file\n--verbose\n:4\n"},
      // --output values, after a space or an "=".
      {{"__complete", "install", "list", "--output", ""}, "table\njson\nyaml\nlisttable\n:4\n"},
      {{"__complete", "repository", "list", "-o", "y"}, "yaml\n:4\n"},
      {{"__complete", "available", "list", "--output=j"}, "json\n:4\n"},
      // Live names: installed add-ons (sorted, once each), with the required flag.
      {{"__complete", "install", "get", ""},
       "--cluster-name\tName for the kubernetes cluster\ncni\nmetrics\n:4\n"},
      {{"__complete", "install", "delete", "--cluster-name", "c1", "m"}, "metrics\n:4\n"},
      {{"__complete", "install", "update", "x", "--cluster-name", "c1", ""}, ":4\n"},
      {{"__complete", "install", "create", "--cluster-name", "c1", ""},
       "cni\nmetrics\tMetrics server\n:4\n"},
      {{"__complete", "available", "get", "c"}, "cni\n:4\n"},
      {{"__complete", "install", "list", "--cluster-name", ""}, "c1\nc2\n:4\n"},
      {{"__complete", "install", "create", "metrics", "--version", "1."},
       "1.10.0\tmetrics.1.10.0\n1.2.0\tmetrics.1.2.0\n:4\n"},
      {{"__complete", "install", "update", "metrics", "--addon-release-name", ""},
       "metrics.1.2.0\tmetrics 1.2.0\n:4\n"},
      {{"__complete", "available-releases", "get", ""}, "metrics.1.2.0\tmetrics 1.2.0\n:4\n"},
      {{"__complete", "available-releases", "list", "--addon-name", "m"},
       "metrics\tMetrics server\n:4\n"},
      {{"__complete", "repository", "delete", ""}, "main-repo\n:4\n"},
      {{"__complete", "repository-install", "update", "main-install", "--addon-repository-name",
        ""},
       "main-repo\n:4\n"},
      {{"__complete", "repository-install", "reset", ""}, "main-install\n:4\n"},
      // Files and directories.
      {{"__complete", "install", "create", "m", "-f", ""}, ":0\n", kDefault},
      {{"__complete", "install", "get", "m", "-o", ""}, ":0\n", kDefault},
      {{"__complete", "--log-file", ""}, ":0\n", kDefault},
      {{"__complete", "generate-docs", "--docs-dir", ""},
       ":16\n",
       "Completion ended with directive: ShellCompDirectiveFilterDirs\n"},
      // Nothing to complete: no files either.
      {{"__complete", "repository", "list", ""}, ":4\n"},
      {{"__complete", "install", "list", "--show-internal", ""},
       "--cluster-name\tName of the workload cluster (required)\n:4\n"},
      // Namespaces of the management cluster.
      {{"__complete", "install", "create", "m", "-n", ""}, "default\nteam-apps\n:4\n"},
      {{"__complete", "install", "list", "--namespace", "t"}, "team-apps\n:4\n"},
      {{"__complete", "install", "create", "m", "--", "-"}, ":4\n"},
      // Errors keep the protocol.
      {{"__complete", "nope", ""},
       ":0\n",
       std::string("[Error] unable to find a command for arguments: [nope]\n") + kDefault},
      {{"__complete", "install", "list", "--nope", ""},
       ":0\n",
       std::string("[Error] Error while parsing flags from args [--nope]: unknown flag: --nope\n") +
           kDefault},
      {{"__complete", "install", "list", "--nope=x"},
       ":0\n",
       std::string("[Error] Subcommand 'list' does not support flag 'nope'\n") + kDefault},
  };
  // The two streams are compared separately, because error messages must stay out of the standard
  // output that the shell reads as candidates.
  for (const auto& c : cases) {
    Completer completer;
    auto got = completer.Run(c.args);
    EXPECT_EQ(got.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(got.err, c.err) << testing::PrintToString(c.args);
  }
}

// Checks that the namespace, cluster and add-on already typed reach the lookup, so that it can
// narrow its answer.
TEST(CompleteTest, QueriesCarryTheLine) {
  struct Case {
    std::vector<std::string> args;
    Kind kind;
    // The add-on name depends on the command. "available get metrics" takes it from the argument,
    // but the argument of migrate names something else, so there it comes from --addon-name and
    // stays empty without that flag. A flag whose value is being completed is empty too, as the
    // cluster name is in the third case.
    std::string ns, clusterName, addonName;
  } cases[] = {
      {{"__complete", "install", "get", "-n", "ns1", "--cluster-name", "c1", ""},
       Kind::kInstalledAddons,
       "ns1",
       "c1",
       ""},
      {{"__complete", "install", "get", ""}, Kind::kInstalledAddons, "", "", ""},
      {{"__complete", "install", "list", "--namespace=ns2", "--cluster-name", ""},
       Kind::kClusters,
       "ns2",
       "",
       ""},
      {{"__complete", "install", "migrate", "pkgi", "--addon-name", "cni", "-v", ""},
       Kind::kVersions,
       "",
       "",
       "cni"},
      {{"__complete", "install", "migrate", "pkgi", "--addon-release-name", ""},
       Kind::kReleases,
       "",
       "",
       ""},
      {{"__complete", "available", "get", "metrics", "--version", ""},
       Kind::kVersions,
       "",
       "",
       "metrics"},
  };
  for (const auto& c : cases) {
    Completer completer;
    // The printed reply is covered by ProtocolOutput; only the recorded query matters here.
    completer.Run(c.args);
    // One Tab must cost a single lookup. The fatal check also guards the access to the first
    // element below.
    ASSERT_EQ(completer.queries.size(), 1u) << testing::PrintToString(c.args);
    const NameQuery& q = completer.queries[0];
    EXPECT_EQ(q.kind, c.kind) << testing::PrintToString(c.args);
    EXPECT_EQ(q.ns, c.ns) << testing::PrintToString(c.args);
    EXPECT_EQ(q.clusterName, c.clusterName) << testing::PrintToString(c.args);
    EXPECT_EQ(q.addonName, c.addonName) << testing::PrintToString(c.args);
  }
}

// Delete and update refuse add-ons installed for several clusters at once:
// they ask for the changeable ones only; get and create for all.
TEST(CompleteTest, OnlyChangeableAddOnsForDeleteAndUpdate) {
  // The flag in each pair is the expected changeableOnly. The kind of query is the same in all
  // three, so this field is the only thing that tells the lookup which add-ons to leave out.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"__complete", "install", "delete", "--cluster-name", "c1", ""}, true},
      {{"__complete", "install", "update", "--cluster-name", "c1", ""}, true},
      {{"__complete", "install", "get", "--cluster-name", "c1", ""}, false},
  };
  for (const auto& [args, changeable] : cases) {
    Completer completer;
    completer.Run(args);
    ASSERT_EQ(completer.queries.size(), 1u) << testing::PrintToString(args);
    EXPECT_EQ(completer.queries[0].kind, Kind::kInstalledAddons);
    EXPECT_EQ(completer.queries[0].changeableOnly, changeable) << testing::PrintToString(args);
  }
}

// A lookup that failed is an error for the shell, which then offers nothing
// at all (directive 1): not even the required flag, which Tab would take for
// the answer.
TEST(CompleteTest, FailedLookupOffersNothing) {
  // In the first case the cluster is given and only the directive is printed. In the second the
  // required flag is missing and its line is still written, but the ":1" after it makes the shell
  // discard the reply.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"__complete", "install", "get", "--cluster-name", "c1", ""}, ":1\n"},
      {{"__complete", "install", "create", ""}, "--cluster-name\tTarget cluster name\n:1\n"},
  };
  for (const auto& [args, out] : cases) {
    Completer completer;
    // Has to come before Run, because the lookup is called while the command executes.
    completer.fail = true;
    auto got = completer.Run(args);
    EXPECT_EQ(got.out, out) << testing::PrintToString(args);
    // The lookup's own message does not appear; the directive line is the whole error output.
    EXPECT_EQ(got.err, "Completion ended with directive: ShellCompDirectiveError\n");
  }
}

// A script is only useful if it calls the right program with the right hidden command, so that is
// all that is checked, not the script's full text.
TEST(CompleteTest, CompletionScriptsCallTheProgram) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    Completer completer;
    auto got = completer.Run({"completion", shell});
    EXPECT_NE(got.out.find("tarn-addon"), std::string::npos) << shell;
    // The spaces are part of the match: without the trailing one, __completeNoDesc would satisfy
    // it as well.
    EXPECT_NE(got.out.find(" __complete "), std::string::npos) << shell;
    // Printing a script is an ordinary command, so no directive line is written.
    EXPECT_EQ(got.err, "") << shell;
    // Turning descriptions off must change which hidden command the script calls, since the choice
    // is made there and not by a flag on each Tab.
    auto plain = completer.Run({"completion", shell, "--no-descriptions"});
    EXPECT_NE(plain.out.find(" __completeNoDesc "), std::string::npos) << shell;
  }
}

}  // namespace
}  // namespace drel::commands
