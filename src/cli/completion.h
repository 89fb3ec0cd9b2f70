#pragma once

// Shell completion in the protocol of the Go command-line framework: a shell
// script runs `<program> __complete <words typed so far>`, the last word being
// the one under the cursor (possibly ""). The program prints one candidate a
// line ("name\tdescription"; `__completeNoDesc` drops the descriptions), then
// ":<directive>", and a closing note on standard error.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace drel::cli {

// Directive bits.
inline constexpr int kCompDefault = 0;  // the shell may complete file names
inline constexpr int kCompError = 1;
inline constexpr int kCompNoSpace = 2;
inline constexpr int kCompNoFileComp = 4;
inline constexpr int kCompFilterFileExt = 8;  // candidates are file extensions
inline constexpr int kCompFilterDirs = 16;    // directories only (in the one candidate, if any)
inline constexpr int kCompKeepOrder = 32;

inline constexpr const char* kCompleteCmdName = "__complete";
inline constexpr const char* kCompleteNoDescCmdName = "__completeNoDesc";

// "ShellCompDirectiveNoFileComp", "ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp", ...
std::string DirectiveString(int directive);

struct CompletionResult {
  std::vector<std::string> candidates;
  int directive = kCompDefault;
  std::optional<std::string> error;  // printed as "[Error] ..." on standard error
};

// The completions for args (the words after the program name; the last one
// is completed) on the tree of root.
CompletionResult GetCompletions(Command& root, const Args& args);

// Writes the protocol: candidates (first line of each, trimmed; without
// descriptions unless asked for), the directive line on out, the notes on err.
void WriteCompletions(const CompletionResult& r, bool descriptions, std::ostream& out,
                      std::ostream& err);

// The hidden `__complete` command (`__completeNoDesc` without descriptions),
// runnable on any tree: add it to the root before executing.
std::unique_ptr<Command> NewCompleteCmd(bool descriptions);

// Candidates of list that start with prefix, each with its description
// ("name\tdescription" when the description is not empty).
struct Candidate {
  std::string name;
  std::string description;
};
std::vector<std::string> FilterPrefix(const std::vector<Candidate>& list,
                                      const std::string& prefix);

// A completion function that offers nothing and no file names.
Completions NoFileCompletions(Command&, const Args&, const std::string&);

// Completion scripts for the program (the executable's name as users type
// it). Each calls `<program> __complete ...` and follows the directive.
std::string BashCompletionScript(const std::string& program, bool descriptions = true);
std::string ZshCompletionScript(const std::string& program, bool descriptions = true);
std::string FishCompletionScript(const std::string& program, bool descriptions = true);
std::string PowerShellCompletionScript(const std::string& program, bool descriptions = true);

}  // namespace drel::cli
