/*
 * Tests shell completion: how candidates are found for a partly typed command line, how they are
 * printed for the shell, and what the generated scripts contain. GetCompletions takes the words
 * after the program name, the last being the one to complete, and returns candidates plus a
 * directive that tells the shell how to treat them. CompletionTree provides the commands and
 * records what its completion function was given.
 */
#include "cli/completion.h"

#include <gtest/gtest.h>

namespace drel::cli {
namespace {

// A directive is a sum of bits, and names are listed from the lowest bit up: 6 is 2 + 4 and 36 is
// 4 + 32. The highest known bit is 32, so 63 has all of them set and 64 is reported as unexpected.
TEST(CompletionTest, DirectiveNames) {
  struct Case {
    int directive;
    std::string text;
  } cases[] = {
      {0, "ShellCompDirectiveDefault"},
      {1, "ShellCompDirectiveError"},
      {4, "ShellCompDirectiveNoFileComp"},
      {6, "ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp"},
      {8, "ShellCompDirectiveFilterFileExt"},
      {16, "ShellCompDirectiveFilterDirs"},
      {36, "ShellCompDirectiveNoFileComp, ShellCompDirectiveKeepOrder"},
      {63,
       "ShellCompDirectiveError, ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp, "
       "ShellCompDirectiveFilterFileExt, ShellCompDirectiveFilterDirs, "
       "ShellCompDirectiveKeepOrder"},
      {64, "ERROR: unexpected ShellCompDirective value: 64"},
  };
  for (const auto& c : cases) EXPECT_EQ(DirectiveString(c.directive), c.text) << c.directive;
}

// A root with one leaf: a hidden flag, a value flag with a completion
// function, and a command that takes its arguments unparsed.
struct CompletionTree {
  Command root{"app"};
  Command* leaf;
  std::vector<std::string> seen;
  CompletionTree() {
    leaf = &root.AddCommand(std::make_unique<Command>("run", "Run it"));
    leaf->run = [](Command&, const Args&) -> util::Status { return {}; };
    leaf->Flags().String("secret", "", "", "hidden").SetHidden(true);
    leaf->Flags().String("mode", "m", "", "the mode");
    leaf->RegisterFlagCompletionFunc(
        "mode", [this](Command&, const Args& args, const std::string& word) -> Completions {
          // Stores the positional arguments followed by the word being completed, so one
          // comparison covers both inputs.
          seen = args;
          seen.push_back(word);
          return {.candidates = {"fast\tquick", "slow"},
                  .directive = kCompNoFileComp | kCompKeepOrder};
        });
    auto raw = std::make_unique<Command>("exec", "Run a command line");
    raw->disableFlagParsing = true;
    raw->run = [](Command&, const Args&) -> util::Status { return {}; };
    // Offers the number of arguments it received as its only candidate, which shows whether
    // flag-like words were passed through.
    raw->validArgsFunction = [](Command&, const Args& args, const std::string&) -> Completions {
      return {.candidates = {std::to_string(args.size())}, .directive = kCompNoSpace};
    };
    root.AddCommand(std::move(raw));
  }
};

TEST(CompletionTest, FlagsValuesAndUnparsedCommands) {
  {
    CompletionTree t;
    auto r = GetCompletions(t.root, {"run", "--"});
    // The hidden flag is not offered. A tab separates each candidate from its description.
    EXPECT_EQ(r.candidates, (std::vector<std::string>{"--help\thelp for run", "--mode\tthe mode"}));
  }
  {
    CompletionTree t;
    auto r = GetCompletions(t.root, {"run", "a", "-m", "f"});
    // The function's candidates are returned as they are: "slow" stays although the typed word is
    // "f". The -m flag is removed from the arguments, so the function sees only "a" and the word
    // "f".
    EXPECT_EQ(r.candidates, (std::vector<std::string>{"fast\tquick", "slow"}));
    EXPECT_EQ(r.directive, kCompNoFileComp | kCompKeepOrder);
    EXPECT_EQ(t.seen, (std::vector<std::string>{"a", "f"}));
  }
  {
    // The last shorthand of a group takes the value.
    CompletionTree t;
    auto r = GetCompletions(t.root, {"run", "-hm", ""});
    EXPECT_EQ(r.candidates.size(), 2u);
  }
  {
    CompletionTree t;
    auto r = GetCompletions(t.root, {"exec", "--x", "-y", ""});
    // With flag parsing off, --x and -y count as plain arguments, which makes two; the empty last
    // word is the one being completed and is not counted.
    EXPECT_EQ(r.candidates, std::vector<std::string>{"2"});
    EXPECT_EQ(r.directive, kCompNoSpace);
  }
}

// Each candidate has to fit on one line, so leading space is trimmed and a description is cut at
// its first line break. The directive follows as a last line, ":4". Without descriptions,
// everything from the tab on is dropped.
TEST(CompletionTest, WriteKeepsOneLinePerCandidate) {
  CompletionResult r{.candidates = {" a\tfirst\nsecond line", "b\tx"}, .directive = 4, .error = {}};
  std::ostringstream out, err;
  WriteCompletions(r, true, out, err);
  EXPECT_EQ(out.str(), "a\tfirst\nb\tx\n:4\n");
  std::ostringstream plain, err2;
  WriteCompletions(r, false, plain, err2);
  EXPECT_EQ(plain.str(), "a\nb\n:4\n");
}

// The dash becomes an underscore in the bash function name, but the command being completed keeps
// its real name. Passing false for descriptions makes the fish script call __completeNoDesc.
TEST(CompletionTest, ScriptsUseAShellSafeFunctionName) {
  EXPECT_NE(BashCompletionScript("tarn-addon").find("complete -F __tarn_addon_complete tarn-addon"),
            std::string::npos);
  EXPECT_NE(ZshCompletionScript("tarn-addon").find("#compdef tarn-addon"), std::string::npos);
  EXPECT_NE(FishCompletionScript("tarn-addon", false).find("__completeNoDesc"), std::string::npos);
}

}  // namespace
}  // namespace drel::cli
