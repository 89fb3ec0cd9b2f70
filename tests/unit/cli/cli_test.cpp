/*
 * Tests the command-line layer from flag parsing up to whole command runs and generated Markdown
 * pages. ParseFixture supplies a small flag set for parser cases, and Tree supplies a command tree
 * that records which callbacks ran and captures both output streams. Parsing changes the flags and
 * the variables bound to them, so each case builds a new fixture. Error texts and help output are
 * mostly compared exactly, which makes wording and spacing part of what is tested.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/command.h"
#include "cli/flag.h"
#include "cli/markdown.h"
#include "cli/text.h"
#include "util/file.h"

namespace drel::cli {
namespace {

// A flag set with a string -f/--file, a bool -y/--yes, a bool -q/--quiet and an int32 --count.
struct ParseFixture {
  FlagSet fs;
  std::string file;
  bool yes = false, quiet = false;
  int32_t count = 0;
  // Bind receives the addresses of this object's own members, so parsed values land in them
  // directly. A copied fixture would still have flags pointing at the original.
  ParseFixture() {
    fs.String("file", "f", "", "file").Bind(&file);
    fs.Bool("yes", "y", "yes").Bind(&yes);
    fs.Bool("quiet", "q", "quiet").Bind(&quiet);
    fs.Int32("count", "", 0, "count").Bind(&count);
  }
};

// A long flag splits at the first =, so --file=a=b gives "a=b". In a shorthand group a bool lets
// the next letter follow and a string flag takes what is left: -yfa sets yes and file "a". A bool
// never takes the next word, so in "--yes y" the y stays positional. After -- everything is
// positional, and a lone - is an ordinary word that can also be a value.
TEST(FlagParseTest, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    bool yes;
    int32_t count;
    std::vector<std::string> rest;
  } cases[] = {
      {{"--file", "a"}, "a", false, 0, {}},
      {{"--file=a=b"}, "a=b", false, 0, {}},
      {{"-f", "a"}, "a", false, 0, {}},
      {{"-fa"}, "a", false, 0, {}},
      {{"-f=a"}, "a", false, 0, {}},
      {{"-yf", "a"}, "a", true, 0, {}},
      {{"-yfa", "x"}, "a", true, 0, {"x"}},
      {{"--yes=false"}, "", false, 0, {}},
      {{"-y=false"}, "", false, 0, {}},
      {{"x", "--yes", "y", "--count", "0x10", "z"}, "", true, 16, {"x", "y", "z"}},
      {{"--count=-7", "--", "--file", "-y"}, "", false, -7, {"--file", "-y"}},
      {{"-", "--file", "-"}, "-", false, 0, {"-"}},
      {{"--file", ""}, "", false, 0, {}},
  };
  for (const auto& c : cases) {
    ParseFixture f;
    auto st = f.fs.Parse(c.args);
    ASSERT_TRUE(st) << testing::PrintToString(c.args) << ": " << st.error().Text();
    EXPECT_EQ(f.file, c.file) << testing::PrintToString(c.args);
    EXPECT_EQ(f.yes, c.yes) << testing::PrintToString(c.args);
    EXPECT_EQ(f.count, c.count) << testing::PrintToString(c.args);
    EXPECT_EQ(f.fs.Args(), c.rest) << testing::PrintToString(c.args);
  }
}

// The given value equals the default, so comparing values could not tell that the flag was set;
// only Changed can.
TEST(FlagParseTest, ChangedTracksPresenceNotValue) {
  ParseFixture f;
  ASSERT_TRUE(f.fs.Parse({"--file", ""}));
  EXPECT_TRUE(f.fs.Lookup("file")->Changed());
  EXPECT_FALSE(f.fs.Lookup("yes")->Changed());
}

// The message names the part that failed, not the whole word: --nope=1 is reported as --nope, and
// -yx as -x because y was already consumed. 2147483648 is one above the int32 maximum and gets a
// range error, not a syntax error.
TEST(FlagParseTest, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-yx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--file"}, "flag needs an argument: --file"},
      {{"-f"}, "flag needs an argument: 'f' in -f"},
      {{"-yf"}, "flag needs an argument: 'f' in -f"},
      {{"--yes=maybe"},
       "invalid argument \"maybe\" for \"-y, --yes\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid syntax"},
      {{"--count", "abc"},
       "invalid argument \"abc\" for \"--count\" flag: strconv.ParseInt: parsing \"abc\": invalid "
       "syntax"},
      {{"--count", "2147483648"},
       "invalid argument \"2147483648\" for \"--count\" flag: strconv.ParseInt: parsing "
       "\"2147483648\": value out of range"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    ParseFixture f;
    auto st = f.fs.Parse(c.args);
    ASSERT_FALSE(st) << testing::PrintToString(c.args);
    EXPECT_EQ(st.error().Text(), c.want);
  }
}

// The prefix selects the base: 010 is octal 8 and 0b11 is binary 3. So 08 fails, as 8 is no octal
// digit, and 0x fails for having no digits. Both int32 limits are accepted, and one below the
// minimum is rejected.
TEST(FlagParseTest, Int32Range) {
  EXPECT_EQ(*ParseInt32("-2147483648"), INT32_MIN);
  EXPECT_EQ(*ParseInt32("2147483647"), INT32_MAX);
  EXPECT_EQ(*ParseInt32("010"), 8);
  EXPECT_EQ(*ParseInt32("0b11"), 3);
  EXPECT_FALSE(ParseInt32("-2147483649"));
  EXPECT_FALSE(ParseInt32(""));
  EXPECT_FALSE(ParseInt32("0x"));
  EXPECT_FALSE(ParseInt32("08"));
}

// Flags are sorted by name, and descriptions start three columns after the longest visible entry:
// "      --empty string" is 20 wide, so they begin after column 23. The hidden --secret string
// would be one wider and must not move that column. A word in backquotes replaces the type name,
// and empty or false defaults are not shown.
TEST(FlagUsagesTest, AlignedSortedWithDefaultsAndHidden) {
  FlagSet fs;
  fs.String("zeta", "z", "", "last");
  fs.Bool("alpha", "", "first");
  fs.String("dir", "d", "docs/x", "destination");
  fs.Int32("level", "", 3, "the `N` level");
  fs.String("secret", "", "", "hidden").SetHidden(true);
  fs.String("empty", "", "", "");
  EXPECT_EQ(fs.FlagUsages(),
            "      --alpha          first\n"
            "  -d, --dir string     destination (default \"docs/x\")\n"
            "      --empty string\n"
            "      --level N        the N level (default 3)\n"
            "  -z, --zeta string    last\n");
}

// Trimming covers Unicode spaces such as U+3000, not just ASCII ones. Padding counts characters,
// not bytes: \xc3\xa9 is two bytes but one character, so a width of 2 adds one space. Text longer
// than the width is never cut.
TEST(TextTest, TrimAndPad) {
  EXPECT_EQ(TrimTrailingWhitespaces("a b \t\n\u3000"), "a b");
  EXPECT_EQ(TrimTrailingWhitespaces(" \n"), "");
  EXPECT_EQ(RightPad("ab", 4), "ab  ");
  EXPECT_EQ(RightPad("abcdef", 4), "abcdef");
  EXPECT_EQ(RightPad("\xc3\xa9", 2), "\xc3\xa9 ");
}

// root (persistent --global) -> grp (alias g) -> leaf (exactly 1 arg, pre-run, required and
// grouped flags); root -> other; root -> secret (hidden).
struct Tree {
  Command root{"app", "The app"};
  // Neither pointer owns its command. AddCommand takes the unique_ptr and returns a reference, so
  // both are valid only as long as root.
  Command* grp = nullptr;
  Command* leaf = nullptr;
  std::ostringstream out, err;
  // Callbacks append here as they run, which lets a test see both whether and in what order they
  // were called.
  std::vector<std::string> trace;
  std::string global, name;
  bool a = false, b = false;
  bool preRunFails = false;

  // The callbacks capture this and the flags and streams point at members, so a Tree has to stay
  // where it was built.
  Tree() {
    root.SetOut(&out);
    root.SetErr(&err);
    root.PersistentFlags().String("global", "", "", "a global flag").Bind(&global);
    grp = &root.AddCommand(std::make_unique<Command>("grp", "A group", "Group long text"));
    grp->aliases = {"g"};
    auto l = std::make_unique<Command>("leaf NAME", "A leaf");
    l->args = ExactArgs(1);
    l->Flags().String("name", "n", "", "the name").Bind(&name);
    l->Flags().Bool("a", "", "a").Bind(&a);
    l->Flags().Bool("b", "", "b").Bind(&b);
    l->Flags().String("zz", "", "", "zz");
    EXPECT_TRUE(l->MarkFlagRequired("name"));
    EXPECT_TRUE(l->MarkFlagRequired("zz"));
    // The group is given as b, a on purpose: messages repeat the group in this order but list the
    // flags that were set in sorted order, so the two can be told apart.
    EXPECT_TRUE(l->MarkFlagsMutuallyExclusive({"b", "a"}));
    EXPECT_TRUE(l->MarkFlagsOneRequired({"b", "a"}));
    l->preRun = [this](Command&, const Args&) -> util::Status {
      trace.push_back("prerun");
      if (preRunFails) return util::Failf("prerun failed");
      return {};
    };
    l->run = [this](Command& c, const Args& args) -> util::Status {
      // at(0) cannot throw here, because ExactArgs(1) has been checked before run is called.
      trace.push_back("run " + args.at(0));
      c.OutOrStdout() << "ran\n";
      return {};
    };
    leaf = &grp->AddCommand(std::move(l));
    auto other = std::make_unique<Command>("other", "Another");
    other->run = [](Command&, const Args&) -> util::Status { return {}; };
    root.AddCommand(std::move(other));
    auto secret = std::make_unique<Command>("secret", "Hidden");
    secret->hidden = true;
    secret->run = [](Command&, const Args&) -> util::Status { return {}; };
    root.AddCommand(std::move(secret));
    // Keeps usage text out of err, so tests can compare that stream with the error line alone.
    root.silenceUsage = true;
  }
  util::Status Run(std::vector<std::string> args) { return root.Execute(args); }
};

// The order is flag parsing, argument count, pre-run, required flags, then flag groups. Several
// cases break more than one rule to prove it: "grp leaf" lacks its argument and its required
// flags, but only the argument is reported. The trace shows that pre-run is not reached by the
// first two cases and that run is never reached.
TEST(ExecuteTest, ChecksRunInOrderAndStopAtTheFirstFailure) {
  struct Case {
    std::vector<std::string> args;
    bool preRunFails;
    std::string err;
    std::vector<std::string> trace;
  } cases[] = {
      {{"grp", "leaf", "--bogus"}, false, "unknown flag: --bogus", {}},
      {{"grp", "leaf"}, false, "accepts 1 arg(s), received 0", {}},
      {{"grp", "leaf", "x"}, true, "prerun failed", {"prerun"}},
      {{"grp", "leaf", "x"}, false, "required flag(s) \"name\", \"zz\" not set", {"prerun"}},
      {{"grp", "leaf", "x", "-n", "n", "--zz", "z", "--a", "--b"},
       false,
       "if any flags in the group [b a] are set none of the others can be; [a b] were all set",
       {"prerun"}},
      {{"grp", "leaf", "x", "-n", "n", "--zz", "z"},
       false,
       "at least one of the flags in the group [b a] is required",
       {"prerun"}},
  };
  for (const auto& c : cases) {
    Tree t;
    t.preRunFails = c.preRunFails;
    auto st = t.Run(c.args);
    ASSERT_FALSE(st) << testing::PrintToString(c.args);
    EXPECT_EQ(st.error().Text(), c.err);
    EXPECT_EQ(t.err.str(), "Error: " + c.err + "\n");
    EXPECT_EQ(t.out.str(), "");
    EXPECT_EQ(t.trace, c.trace) << testing::PrintToString(c.args);
  }
}

TEST(ExecuteTest, RunsWithInterleavedFlagsAliasesAndInheritedFlags) {
  Tree t;
  // Finding the command must step over flag values: G and N are not subcommand names, although
  // each stands where one could. The -n flag belongs to leaf yet comes before it, and g is the
  // alias of grp.
  ASSERT_TRUE(t.Run({"--global", "G", "g", "-n", "N", "leaf", "--zz", "z", "arg", "--a"}));
  EXPECT_EQ(t.trace, (std::vector<std::string>{"prerun", "run arg"}));
  EXPECT_EQ(t.global, "G");
  EXPECT_EQ(t.name, "N");
  EXPECT_EQ(t.out.str(), "ran\n");
}

// The argument and the required flags are missing too, but asking for help succeeds, runs no
// callback and writes to out rather than err.
TEST(ExecuteTest, HelpWinsOverLaterChecks) {
  Tree t;
  ASSERT_TRUE(t.Run({"grp", "leaf", "-h"}));
  EXPECT_TRUE(t.trace.empty());
  EXPECT_EQ(t.err.str(), "");
  EXPECT_NE(t.out.str().find("A leaf\n\nUsage:\n  app grp leaf NAME [flags]\n"), std::string::npos)
      << t.out.str();
  EXPECT_NE(t.out.str().find("  -h, --help          help for leaf\n"), std::string::npos)
      << t.out.str();
  // A parse error still comes first.
  Tree t2;
  EXPECT_FALSE(t2.Run({"grp", "leaf", "--bogus", "--help"}));
}

TEST(ExecuteTest, GroupWithoutSubcommandPrintsHelpAndSucceeds) {
  // Four ways to reach a command that has no run of its own. An unknown word under grp still
  // prints the group's help, while under root it is an error, as the next test shows. Root has no
  // long text, so its short one opens the help.
  for (auto args : {std::vector<std::string>{"grp"}, {"grp", "unknown"}, {}, {"help", "grp"}}) {
    Tree t;
    ASSERT_TRUE(t.Run(args)) << testing::PrintToString(args);
    EXPECT_EQ(t.err.str(), "");
    std::string want = args.empty() ? "The app\n\nUsage:" : "Group long text\n\nUsage:";
    EXPECT_TRUE(t.out.str().starts_with(want)) << t.out.str();
  }
}

// Suggestions ignore case, so OTH finds other. The suggestion is part of the returned error, while
// the "Run 'app --help'" line is only printed, and it appears even though Tree silences usage.
TEST(ExecuteTest, UnknownCommandUnderRootSuggests) {
  struct Case {
    std::string word, suggestion;
  } cases[] = {
      {"grpp", "\n\nDid you mean this?\n\tgrp\n"},
      {"OTH", "\n\nDid you mean this?\n\tother\n"},
      {"secre", ""},  // hidden commands are never suggested
      {"zzzzzz", ""},
  };
  for (const auto& c : cases) {
    Tree t;
    auto st = t.Run({c.word});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "unknown command \"" + c.word + "\" for \"app\"" + c.suggestion);
    EXPECT_EQ(t.err.str(), "Error: " + st.error().Text() + "\nRun 'app --help' for usage.\n");
  }
}

TEST(ExecuteTest, UsagePrintedUnlessSilenced) {
  Tree t;
  // Undoes the setting made by Tree's constructor, so the usage of the command that failed, not of
  // root, follows the error.
  t.root.silenceUsage = false;
  ASSERT_FALSE(t.Run({"other", "--bogus"}));
  EXPECT_TRUE(t.err.str().starts_with("Error: unknown flag: --bogus\nUsage:\n  app other [flags]"))
      << t.err.str();
}

// An unknown help topic is reported on err but the call still succeeds.
TEST(ExecuteTest, HelpCommandIsHiddenAndReportsUnknownTopics) {
  Tree t;
  ASSERT_TRUE(t.Run({"help", "nothing"}));
  EXPECT_TRUE(t.err.str().starts_with("Unknown help topic [`nothing`]\nUsage:")) << t.err.str();
  Tree t2;
  ASSERT_TRUE(t2.Run({"--help"}));
  // Searching the whole output works because no visible command's name or description contains the
  // word "secret".
  EXPECT_EQ(t2.out.str().find("secret"), std::string::npos);
}

TEST(ArgsTest, Rules) {
  Command c("x");
  EXPECT_TRUE(ExactArgs(1)(c, {"a"}));
  EXPECT_EQ(ExactArgs(1)(c, {"a", "b"}).error().Text(), "accepts 1 arg(s), received 2");
  EXPECT_TRUE(MaximumNArgs(1)(c, {}));
  EXPECT_EQ(MaximumNArgs(1)(c, {"a", "b"}).error().Text(), "accepts at most 1 arg(s), received 2");
}

// The display name replaces "app" in every path below root. UseLine gains "[flags]" only once the
// command has a flag. Padding comes from the longest sibling name, here 18 characters, while root
// has no siblings and gets the minimum of 11.
TEST(CommandTest, DisplayNamePathsAndPadding) {
  Command root("app");
  root.annotations[kAnnotationDisplayName] = "host app";
  auto& sub = root.AddCommand(std::make_unique<Command>("a-rather-long-name ARG"));
  sub.run = [](Command&, const Args&) -> util::Status { return {}; };
  auto& shorter = root.AddCommand(std::make_unique<Command>("b"));
  EXPECT_EQ(sub.CommandPath(), "host app a-rather-long-name");
  EXPECT_EQ(sub.UseLine(), "host app a-rather-long-name ARG");
  sub.Flags().Bool("x", "", "");
  EXPECT_EQ(sub.UseLine(), "host app a-rather-long-name ARG [flags]");
  EXPECT_EQ(shorter.NamePadding(), 18u);
  EXPECT_EQ(root.NamePadding(), 11u);
}

// A command's own flag hides a parent's persistent flag of the same name, so q is missing from the
// inherited set and the combined set returns the child's. A persistent flag also counts as local
// to the command that defines it.
TEST(CommandTest, PersistentFlagsInheritedUnlessShadowed) {
  Command root("app");
  root.PersistentFlags().String("p", "", "", "root p");
  root.PersistentFlags().String("q", "", "", "root q");
  auto& sub = root.AddCommand(std::make_unique<Command>("sub"));
  sub.Flags().String("q", "", "", "own q");
  EXPECT_NE(sub.InheritedFlags().Lookup("p"), nullptr);
  EXPECT_EQ(sub.InheritedFlags().Lookup("q"), nullptr);
  EXPECT_EQ(sub.AllFlags().Lookup("q")->Usage(), "own q");
  EXPECT_NE(root.LocalFlags().Lookup("p"), nullptr);
}

TEST(MarkdownTest, WritesOnePagePerAvailableCommand) {
  Tree t;
  // Leaves the generated-by footer out of the pages, so the exact comparison below depends only on
  // the command tree.
  t.root.disableAutoGenTag = true;
  std::string dir = testing::TempDir() + "/cli_md";
  // Pages left by an earlier run would otherwise show up in the file listing.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(GenMarkdownTree(t.root, dir, [](const std::string& s) { return s; }));
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    files.push_back(e.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted before comparing. The hidden secret
  // command and the help command get no page.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{"app.md", "app_grp.md", "app_grp_leaf.md", "app_other.md"}));
  auto page = util::ReadFile(dir + "/app_grp.md");
  ASSERT_TRUE(page);
  // Inherited flags have their own section after the command's own options, and the links list the
  // parent before the children. Spaces in a command path become underscores in file names.
  EXPECT_EQ(*page,
            "## app grp\n\nA group\n\n### Synopsis\n\nGroup long text\n\n"
            "### Options\n\n```\n  -h, --help   help for grp\n```\n\n"
            "### Options inherited from parent commands\n\n```\n"
            "      --global string   a global flag\n```\n\n"
            "### SEE ALSO\n\n* [app](app.md)\t - The app\n"
            "* [app grp leaf](app_grp_leaf.md)\t - A leaf\n\n");
  auto leaf = util::ReadFile(dir + "/app_grp_leaf.md");
  ASSERT_TRUE(leaf);
  EXPECT_NE(leaf->find("```\napp grp leaf NAME [flags]\n```\n"), std::string::npos) << *leaf;
}

}  // namespace
}  // namespace drel::cli
