/*
 * Runs a command-line plugin through its descriptor checks, help text, built-in commands,
 * generated documentation pages, naming lint and log-level parsing. Many of the cases build a
 * Fixture from the Valid descriptor, run it with Execute and compare the text captured in its out
 * and err streams. Functions that depend on the environment take an EnvLookup, so FakeEnv can feed
 * them a map without touching the real process environment. Colour is a switch shared by all the
 * tests in the process, so the fixture turns it off before any text is compared.
 */
#include "plugin/plugin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "plugin/descriptor.h"
#include "plugin/help.h"
#include "plugin/lint.h"
#include "util/file.h"

namespace drel::plugin {
namespace {

using cli::Args;
using cli::Command;

// Baseline descriptor that passes ValidatePlugin. Tests change a field or two of their own copy,
// so an error can be traced to exactly those fields.
PluginDescriptor Valid() {
  PluginDescriptor d;
  d.name = "thing";
  d.description = "Thing management";
  d.version = "v1.2.3";
  d.group = "Run";
  return d;
}

// The lambda holds its own copy of the map, so the lookup stays valid after the argument is gone.
// A name missing from the map gives nullopt, while a name mapped to "" gives an empty string,
// which lets the cases tell unset from set but empty.
EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A plugin with one group "grp" (alias g) holding a runnable "leaf NAME" with a flag.
struct Fixture {
  // Owns the whole command tree. Tests reach commands through it, since the constructor hands over
  // ownership of what it builds.
  std::unique_ptr<Plugin> p;
  // SetOut and SetErr receive the addresses of these streams, so the fixture has to stay alive and
  // in place while commands run. Output of several Execute calls adds up here.
  std::ostringstream out, err;
  explicit Fixture(PluginDescriptor d = Valid()) {
    SetColorEnabled(false);
    auto made = NewPlugin(std::move(d));
    EXPECT_TRUE(made) << made.error().Text();
    p = std::move(*made);
    p->Cmd().SetOut(&out);
    p->Cmd().SetErr(&err);
    // With usage silenced, a failing command leaves just its error line in err, which exact
    // comparisons such as "Error: hook failed\n" count on.
    p->Cmd().silenceUsage = true;
    auto grp = std::make_unique<Command>("grp", "Group things");
    grp->aliases = {"g"};
    auto leaf = std::make_unique<Command>("leaf NAME", "Leaf things");
    leaf->Flags().String("cluster-name", "", "", "cluster");
    leaf->run = [](Command&, const Args&) -> util::Status { return {}; };
    // Each move passes ownership to the parent, so leaf and grp are empty pointers afterwards.
    // Their names, flags and aliases have to be set before this point, or through a later lookup
    // in the tree.
    grp->AddCommand(std::move(leaf));
    std::vector<std::unique_ptr<Command>> cmds;
    cmds.push_back(std::move(grp));
    p->AddCommands(std::move(cmds));
  }
  // Searches the tree by a path that starts below the root, so the plugin's own name is left out.
  // The result is dereferenced directly, which relies on the group and leaf added by the
  // constructor.
  Command& Leaf() { return *findSubCommandByHierarchy(p->Cmd(), "grp leaf"); }
};

// The short forms v1 and v1.2 pass, but a suffix needs all three numbers: v1.2-rc.1 fails. Leading
// zeros are refused in the release numbers and in numeric pre-release parts, yet allowed in build
// metadata, so v1.2.3-01 fails while v1.2.3+001 passes.
TEST(SemverTest, Versions) {
  struct Case {
    const char* v;
    bool ok;
  } cases[] = {
      {"v1", true},
      {"v1.2", true},
      {"v1.2.3", true},
      {"v0.0.0", true},
      {"v1.2.3-rc.1+build.5", true},
      {"v1.2.3+001", true},
      {"v1.2.3-alpha-1", true},
      {"1.2.3", false},
      {"v1.2-rc.1", false},
      {"v1-rc", false},
      {"v01.2.3", false},
      {"v1.02", false},
      {"v1.2.3.4", false},
      {"v1.2.3-", false},
      {"v1.2.3-01", false},
      {"v1.2.3-a..b", false},
      {"v1.2.3+", false},
      {"v", false},
      {"", false},
      {"v1.2.3-a_b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidSemver(c.v), c.ok) << c.v;
}

// Validation does not stop at the first problem: the messages are joined with "; " in one error,
// in a fixed order that these strings pin down.
TEST(ValidatePluginTest, CollectsEveryFailure) {
  PluginDescriptor d = Valid();
  EXPECT_TRUE(ValidatePlugin(d));
  // The word "dev" is accepted as a version although it is not a semantic version.
  d.version = "dev";
  EXPECT_TRUE(ValidatePlugin(d));
  d.version = "1.2.3";
  EXPECT_EQ(ValidatePlugin(d).error().Text(),
            "plugin \"thing\": version \"1.2.3\" is not a valid semantic version");

  // NewPlugin applies the same checks and puts its own prefix before them. An empty version yields
  // two messages, because the format check still runs after the emptiness check.
  PluginDescriptor empty = Valid();
  empty.name = "";
  empty.version = "";
  auto made = NewPlugin(empty);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Text(),
            "invalid PluginDescriptor specified: plugin name cannot be empty; plugin \"\": version "
            "cannot be empty; plugin \"\": version \"\" is not a valid semantic version");

  PluginDescriptor noText = Valid();
  noText.description = "";
  noText.group = "";
  EXPECT_EQ(ValidatePlugin(noText).error().Text(),
            "plugin \"thing\": description cannot be empty; plugin \"thing\": group cannot be "
            "empty");

  // The name "builder" is exempt: description, version and group are all blank here and validation
  // still succeeds.
  PluginDescriptor builder;
  builder.name = "builder";
  EXPECT_TRUE(ValidatePlugin(builder));
}

// Colour needs a terminal and no variable that turns it off. TERM is compared with "dumb" without
// regard to case, and NO_COLOR counts when it holds text, so an empty NO_COLOR leaves colour on.
TEST(ColorTest, Decision) {
  struct Case {
    std::map<std::string, std::string> env;
    bool tty, want;
  } cases[] = {
      {{}, true, true},
      {{}, false, false},
      {{{"TERM", "DuMb"}}, true, false},
      {{{"TERM", "xterm"}}, true, true},
      {{{"NO_COLOR", "1"}}, true, false},
      {{{"NO_COLOR", ""}}, true, true},
      {{{"TARN_CLI_NO_COLOR", "x"}}, true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(DecideColor(FakeEnv(c.env), c.tty), c.want);
  SetColorEnabled(true);
  EXPECT_EQ(Bold("Usage:"), "\x1b[1mUsage:\x1b[0m");
  EXPECT_EQ(Underline("x"), "\x1b[4mx\x1b[0m");
  // Turning the switch off again checks the plain form and also keeps escape sequences out of
  // tests that run later in this process.
  SetColorEnabled(false);
  EXPECT_EQ(Bold("Usage:"), "Usage:");
}

// A context exists once an invoked group or command is known; the mapped source path on its own is
// not enough.
TEST(InvocationContextTest, FromEnvironment) {
  EXPECT_FALSE(GetInvocationContext(FakeEnv({})));
  EXPECT_FALSE(GetInvocationContext(FakeEnv({{"TARN_CLI_COMMAND_MAPPED_FROM", "grp"}})));
  // The group is a single blank. It is trimmed away, so the invocation string is "things" with no
  // leading space.
  auto ic = GetInvocationContext(FakeEnv({{"TARN_CLI_INVOKED_GROUP", " "},
                                          {"TARN_CLI_INVOKED_COMMAND", "things"},
                                          {"TARN_CLI_COMMAND_MAPPED_FROM", "grp"}}));
  ASSERT_TRUE(ic);
  EXPECT_EQ(ic->CLIInvocationString(), "things");
  EXPECT_EQ(ic->MappedSourceCommandPath(), "grp");
}

TEST(HelpTest, LayoutOfRootGroupAndLeaf) {
  Fixture f;
  Command& root = f.p->Cmd();
  // The help flag is added to the root alone. That is why -h appears in the first expected text
  // and is absent from the leaf's flags below.
  root.InitDefaultHelpFlag();
  EXPECT_EQ(printHelp(root, std::nullopt),
            "Usage:\n  tarn thing [command]\n\nAvailable Commands:\n"
            "  grp           Group things\n\n"
            "Flags:\n  -h, --help            help for thing\n"
            "      --verbose int32   Sets the log level between 0 to 9 for this command "
            "invocation.\n\n"
            "Use \"tarn thing [command] --help\" for more information about a command.\n");
  Command& leaf = f.Leaf();
  // The leaf sees --verbose as a global flag because it is declared further up the tree, so it
  // moves from "Flags" to "Global Flags".
  EXPECT_EQ(printHelp(leaf, std::nullopt),
            "Usage:\n  tarn thing grp leaf NAME [flags]\n\n"
            "Flags:\n      --cluster-name string   cluster\n\n"
            "Global Flags:\n      --verbose int32   Sets the log level between 0 to 9 for this "
            "command invocation.\n");
}

TEST(HelpTest, CommandMapRenamesTheRoot) {
  PluginDescriptor d = Valid();
  // An entry with an empty source path renames the plugin itself, so "thing" becomes "x y" in the
  // use lines. The entry for grp has no effect on them: the leaf still reads "x y grp leaf NAME".
  d.commandMap = {{"", "x y", "", "", {}}, {"grp", "other", "", "", {}}};
  Fixture f(d);
  EXPECT_EQ(getPluginInvokedAs(d), "x y");
  EXPECT_EQ(useLineEx(f.Leaf(), std::nullopt), "x y grp leaf NAME [flags]");
  EXPECT_EQ(aliasesWithMappedName(f.p->Cmd(), std::nullopt), "x y");
}

TEST(HelpTest, MappedUseLinesAndFooter) {
  Fixture f;
  Command& grp = *findSubCommandByHierarchy(f.p->Cmd(), "grp");
  // The arguments are the invoked group, the invoked command and the source path it is mapped
  // from. The part of the path up to grp is replaced by "things", so "thing grp leaf NAME" becomes
  // "things leaf NAME".
  InvocationContext atGroup("", "things", "grp");
  EXPECT_EQ(useLineEx(f.Leaf(), atGroup), "things leaf NAME");
  EXPECT_EQ(commandPathEx(grp, atGroup), "things");
  EXPECT_EQ(aliasesWithMappedName(grp, atGroup), "things, g");
  EXPECT_EQ(aliasesWithMappedName(grp, std::nullopt), "grp, g");
  // When the mapping points at the leaf itself, "ops do" replaces its whole path and the argument
  // placeholder NAME is kept.
  InvocationContext atLeaf("ops", "do", "grp leaf");
  EXPECT_EQ(useLineEx(f.Leaf(), atLeaf), "ops do NAME");
  // A source path that matches no command leaves just the invocation string, without the leaf's
  // name or arguments.
  InvocationContext missing("", "things", "nothing here");
  EXPECT_EQ(useLineEx(f.Leaf(), missing), "things");
  std::string help = printHelp(grp, atGroup);
  EXPECT_NE(help.find("Usage:\n  tarn things [command]\n"), std::string::npos) << help;
  EXPECT_NE(help.find("Use \"tarn things [command] --help\" for more"), std::string::npos);
}

TEST(HelpTest, HiddenBuiltinsAreNotListed) {
  Fixture f;
  ASSERT_TRUE(f.p->Execute({"--help"}));
  std::string help = f.out.str();
  // Cuts out the text from the heading to the next blank line. A built-in command such as lint or
  // describe showing up in the list would make the comparison fail.
  auto b = help.find("Available Commands:\n");
  auto e = help.find("\n\n", b);
  ASSERT_NE(b, std::string::npos);
  EXPECT_EQ(help.substr(b, e - b), "Available Commands:\n  grp           Group things");
  // Running --help puts the description ahead of the usage text, whereas printHelp called directly
  // starts at "Usage:".
  EXPECT_TRUE(help.starts_with("Thing management\n\nUsage:\n")) << help;
}

TEST(BuiltinsTest, DescribeVersionInfo) {
  PluginDescriptor d = Valid();
  d.aliases = {"th"};
  // The first entry matches a command, so info fills in its description and aliases from grp. The
  // second matches nothing and keeps an empty description and no aliases key.
  d.commandMap = {{"grp", "ops grp", "", "", {}}, {"nothing", "x", "", "", {}}};
  Fixture f(d);
  ASSERT_TRUE(f.p->Execute({"describe"}));
  ASSERT_TRUE(f.p->Execute({"version"}));
  ASSERT_TRUE(f.p->Execute({"info"}));
  // The three commands wrote to the same stream, one line each, so reading the lines in the order
  // of the calls separates them.
  std::istringstream lines(f.out.str());
  std::string describe, version, info;
  std::getline(lines, describe);
  std::getline(lines, version);
  std::getline(lines, info);
  EXPECT_EQ(describe, "Thing management");
  EXPECT_EQ(version, "v1.2.3");
  EXPECT_TRUE(info.starts_with(
      "{\"name\":\"thing\",\"description\":\"Thing management\",\"version\":\"v1.2.3\","
      "\"buildSHA\":\"\",\"digest\":\"\",\"group\":\"Run\",\"docURL\":\"\",\"completionType\":0,"
      "\"aliases\":[\"th\"],\"commandMap\":[{\"srcPath\":\"grp\",\"dstPath\":\"ops grp\","
      "\"overrides\":\"\",\"description\":\"Group things\",\"aliases\":[\"g\"]},"
      "{\"srcPath\":\"nothing\",\"dstPath\":\"x\",\"overrides\":\"\",\"description\":\"\"}],"
      "\"pluginRuntimeVersion\":\"v1.0.0\",\"binaryArch\":\""))
      << info;
  // The architecture value depends on the machine running the test, so the text before it and the
  // closing characters are checked, but not the value.
  EXPECT_TRUE(info.ends_with("\"}"));
}

// Without a hook the command succeeds and does nothing visible. With one, the hook's failure
// becomes the command's failure and its text is printed to err.
TEST(BuiltinsTest, PostInstallRunsTheHook) {
  Fixture plain;
  EXPECT_TRUE(plain.p->Execute({"post-install"}));
  PluginDescriptor d = Valid();
  d.postInstallHook = [] { return util::Failf("hook failed"); };
  Fixture f(d);
  EXPECT_FALSE(f.p->Execute({"post-install"}));
  EXPECT_EQ(f.err.str(), "Error: hook failed\n");
}

TEST(BuiltinsTest, TargetAnnotationIsCopiedDown) {
  Fixture f;
  Command& grp = *findSubCommandByHierarchy(f.p->Cmd(), "grp");
  // The target is set on the group before propagation. The new child x has none and takes "k8s",
  // the leaf keeps its own value, and the root stays without one because copying goes downwards.
  grp.annotations["target"] = "k8s";
  f.Leaf().annotations["target"] = "own";
  findSubCommandByHierarchy(f.p->Cmd(), "grp")->AddCommand(std::make_unique<Command>("x"));
  propagateTargetAnnotation(f.p->Cmd());
  EXPECT_EQ(findSubCommandByHierarchy(f.p->Cmd(), "grp x")->annotations["target"], "k8s");
  EXPECT_EQ(f.Leaf().annotations["target"], "own");
  EXPECT_FALSE(f.p->Cmd().annotations.contains("target"));
}

class DocsTest : public testing::Test {
 protected:
  void SetUp() override {
    // One directory per test process: ctest runs the cases in parallel.
    dir_ = testing::TempDir() + "/plugin_docs_" + std::to_string(::getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    // An interrupted run can leave its directory behind and process ids are reused, so old content
    // is removed first. Otherwise Files() could list stale pages.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::vector<std::string> Files() {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      files.push_back(e.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(files.begin(), files.end());
    return files;
  }
  std::string dir_;
};

// A path that does not exist adds the stat error to the message; a path that exists but is a
// regular file gives the same message without that part.
TEST_F(DocsTest, MissingDirectoryOrFile) {
  Fixture f;
  std::string missing = dir_ + "/missing";
  EXPECT_FALSE(f.p->Execute({"generate-docs", "-d", missing}));
  EXPECT_EQ(f.err.str(), "Error: error reading docs output directory '" + missing +
                             "', make sure directory exists or provide docs output directory as "
                             "input value to '--docs-dir' flag: stat " +
                             missing + ": no such file or directory\n");
  ASSERT_TRUE(util::WriteFile(dir_ + "/file", "x"));
  // A second fixture starts with an empty err stream, so the first failure's text does not mix
  // into this comparison.
  Fixture g;
  EXPECT_FALSE(g.p->Execute({"generate-docs", "--docs-dir", dir_ + "/file"}));
  EXPECT_EQ(g.err.str(), "Error: error reading docs output directory '" + dir_ +
                             "/file', make sure directory exists or provide docs output "
                             "directory as input value to '--docs-dir' flag\n");
}

TEST_F(DocsTest, WritesPagesForTheVisibleTree) {
  Fixture f;
  ASSERT_TRUE(f.p->Execute({"generate-docs", "-d", dir_})) << f.err.str();
  // Page names are the full command path joined with underscores, with a page for "tarn" above the
  // plugin. Built-in commands get no page.
  EXPECT_EQ(Files(), (std::vector<std::string>{"tarn.md", "tarn_thing.md", "tarn_thing_grp.md",
                                               "tarn_thing_grp_leaf.md"}));
  auto page = util::ReadFile(dir_ + "/tarn_thing_grp_leaf.md");
  ASSERT_TRUE(page);
  EXPECT_EQ(
      *page,
      "## tarn thing grp leaf\n\nLeaf things\n\n```\ntarn thing grp leaf NAME [flags]\n```\n\n"
      "### Options\n\n```\n      --cluster-name string   cluster\n"
      "  -h, --help                  help for leaf\n```\n\n"
      "### Options inherited from parent commands\n\n```\n"
      "      --verbose int32   Sets the log level between 0 to 9 for this command "
      "invocation.\n```\n\n"
      "### SEE ALSO\n\n* [tarn thing grp](tarn_thing_grp.md)\t - Group things\n\n");
  // The plugin tree is left as it was.
  EXPECT_FALSE(f.p->Cmd().HasParent());
  // The pages carry the "tarn" prefix, so this checks that the plugin root is detached again and
  // its path is back to the bare name.
  EXPECT_EQ(f.p->Cmd().CommandPath(), "thing");
}

TEST_F(DocsTest, CommandMapMountsCopies) {
  PluginDescriptor d = Valid();
  // The first entry places the whole plugin at "things" and the second places grp at "ops grp",
  // which also brings a page for the parent "ops". No page is written under the plugin's own name.
  d.commandMap = {{"", "things", "", "Things at the top", {"ts"}}, {"grp", "ops grp", "", "", {}}};
  Fixture f(d);
  ASSERT_TRUE(f.p->Execute({"generate-docs", "-d", dir_})) << f.err.str();
  EXPECT_EQ(Files(), (std::vector<std::string>{"tarn.md", "tarn_ops.md", "tarn_ops_grp.md",
                                               "tarn_ops_grp_leaf.md", "tarn_things.md",
                                               "tarn_things_grp.md", "tarn_things_grp_leaf.md"}));
  auto top = util::ReadFile(dir_ + "/tarn_things.md");
  ASSERT_TRUE(top);
  // The description from the map entry replaces the plugin's own "Thing management" on the mapped
  // page.
  EXPECT_TRUE(top->starts_with("## tarn things\n\nThings at the top\n\n")) << *top;
  EXPECT_FALSE(f.p->Cmd().hidden);
}

TEST(LintTest, WordListSizes) {
  // The counts tie the test to the embedded word list, so adding or removing a term there means
  // changing the numbers here too.
  auto terms = ParseTerms(kMireloTerms);
  ASSERT_TRUE(terms);
  EXPECT_EQ(terms->nouns.size(), 122u);
  EXPECT_EQ(terms->verbs.size(), 46u);
  EXPECT_EQ(terms->globalFlags.size(), 17u);
  EXPECT_EQ(terms->commandFlags.size(), 229u);
  auto has = [](const std::vector<std::string>& l, const char* w) {
    return std::find(l.begin(), l.end(), w) != l.end();
  };
  EXPECT_TRUE(has(terms->globalFlags, "yes"));
  EXPECT_TRUE(has(terms->commandFlags, "yes"));
  EXPECT_TRUE(has(terms->verbs, "generate-docs"));
  EXPECT_TRUE(has(terms->nouns, "post-install"));
}

// A tree that breaks every rule once.
TEST(LintTest, RejectsNonStandardNames) {
  PluginDescriptor d = Valid();
  d.name = "gizmo";
  Fixture f(d);
  Command& root = f.p->Cmd();
  root.PersistentFlags().String("colour", "", "", "");
  auto odd = std::make_unique<Command>("frobnicate", "odd");
  odd->Flags().String("wiggle", "", "", "");
  // The no-lint annotation on a single flag exempts that flag, so its nonstandard name must not
  // appear in the report.
  odd->Flags().String("skipped", "", "", "").Annotations()["no-lint"] = {"true"};
  odd->Flags().String("cluster-name", "", "", "");
  odd->run = [](Command&, const Args&) -> util::Status { return {}; };
  // AddCommand returns a reference to the command now owned by the tree, which is how a child can
  // still be attached after odd has been moved from.
  auto& added = root.AddCommand(std::move(odd));
  added.AddCommand(std::make_unique<Command>("deep"))
      .PersistentFlags()
      .String("nonstandard", "", "", "");
  // The findings go to out, and err gets one summary line. The finding for the flag on "deep"
  // shows that the check descends below the first level.
  EXPECT_FALSE(f.p->Execute({"lint"}));
  EXPECT_EQ(f.err.str(), "Error: linting of the command structure failed\n");
  std::string out = f.out.str();
  for (const char* finding : {"unknown top-level term gizmo, expected standard noun",
                              "unknown subcommand term frobnicate, expected standard term",
                              "unknown subcommand term grp, expected standard term",
                              "unexpected global flag colour, expected standard flag",
                              "unexpected flag wiggle, expected standard flag",
                              "unexpected global flag nonstandard, expected standard flag"}) {
    EXPECT_NE(out.find(finding), std::string::npos) << finding << "\n" << out;
  }
  EXPECT_EQ(out.find("skipped"), std::string::npos);
  EXPECT_EQ(out.find("cluster-name"), std::string::npos);
  EXPECT_NE(out.find("COMMAND"), std::string::npos);
  EXPECT_NE(out.find("LINT"), std::string::npos);
  EXPECT_TRUE(out.ends_with("---\n")) << out;
}

TEST(LintTest, NoLintRootAndBadWordList) {
  PluginDescriptor d = Valid();
  d.name = "gizmo";
  Fixture f(d);
  // The names gizmo and grp are reported in the test above. The annotation on the root makes the
  // same names pass.
  f.p->Cmd().annotations["no-lint"] = "true";
  Command* lint = findSubCommandByHierarchy(f.p->Cmd(), "lint");
  std::ostringstream err;
  auto runner = NewCommandLinter(*lint, err);
  ASSERT_TRUE(runner);
  EXPECT_TRUE((*runner)->Run());

  // The unclosed bracket is invalid YAML. Creation fails, and the reason is also written to err,
  // without a line break at the end.
  auto bad = NewCommandLinter(*lint, err, "nouns: [a\n");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(err.str().starts_with("Unmarshal: ")) << err.str();
  EXPECT_FALSE(err.str().ends_with("\n"));
}

// Values must be plain unsigned 32-bit decimals: 4294967295 is accepted and 4294967296 is not, and
// a leading + or - is refused. A refused value is reported on err and the level falls back to 3.
// With two bad values, the TARN message comes first.
TEST(LogLevelTest, StartupCheck) {
  struct Case {
    std::map<std::string, std::string> env;
    uint32_t tarn, mirelo;
    std::string err;
  } cases[] = {
      {{}, 3, 3, ""},
      {{{"TARN_CLI_LOG_LEVEL", "7"}, {"MIRELO_CLI_LOG_LEVEL", "4294967295"}}, 7, 4294967295u, ""},
      {{{"TARN_CLI_LOG_LEVEL", "x"}}, 3, 3, "invalid value \"x\" for TARN_CLI_LOG_LEVEL\n"},
      {{{"MIRELO_CLI_LOG_LEVEL", "4294967296"}, {"TARN_CLI_LOG_LEVEL", "-1"}},
       3,
       3,
       "invalid value \"-1\" for TARN_CLI_LOG_LEVEL\ninvalid value \"4294967296\" for "
       "MIRELO_CLI_LOG_LEVEL\n"},
      {{{"TARN_CLI_LOG_LEVEL", "+2"}}, 3, 3, "invalid value \"+2\" for TARN_CLI_LOG_LEVEL\n"},
      // Set but empty counts as unset.
      {{{"TARN_CLI_LOG_LEVEL", ""}, {"MIRELO_CLI_LOG_LEVEL", ""}}, 3, 3, ""},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    auto levels = CheckRuntimeLogLevels(err, FakeEnv(c.env));
    EXPECT_EQ(levels.tarn, c.tarn);
    EXPECT_EQ(levels.mirelo, c.mirelo);
    EXPECT_EQ(err.str(), c.err);
  }
}

}  // namespace
}  // namespace drel::plugin
