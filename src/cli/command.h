#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag.h"
#include "util/error.h"

namespace drel::cli {

class Command;
using Args = std::vector<std::string>;
using RunFunc = std::function<util::Status(Command&, const Args&)>;
using ArgsFunc = std::function<util::Status(Command&, const Args&)>;
using UsageFunc = std::function<std::string(Command&)>;

// What a completion function offers: candidates ("name" or "name\tdescription")
// and the shell directive (a combination of the kComp* bits of cli/completion.h).
struct Completions {
  std::vector<std::string> candidates;
  int directive = 0;
};
// Completes the word toComplete, given the command's positional arguments so far.
using CompletionFunc =
    std::function<Completions(Command&, const Args& args, const std::string& toComplete)>;

// Annotation keys understood by the framework.
inline constexpr const char* kAnnotationDisplayName = "cli_annotation_command_display_name";
inline constexpr const char* kAnnotationRequired = "cli_annotation_required_flag";
inline constexpr const char* kAnnotationMutuallyExclusive = "cli_annotation_mutually_exclusive";
inline constexpr const char* kAnnotationOneRequired = "cli_annotation_one_required";

// Positional-argument rules.
ArgsFunc ExactArgs(int n);
ArgsFunc MaximumNArgs(int n);

// A node of the command tree. The public fields are the command's
// description; behaviour is attached through run, preRun and args.
class Command {
 public:
  Command() = default;
  explicit Command(std::string use, std::string shortText = "", std::string longText = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;  // name, then argument placeholders
  std::vector<std::string> aliases;
  std::string shortText;
  std::string longText;
  std::string example;
  std::map<std::string, std::string> annotations;
  bool hidden = false;
  bool silenceUsage = false;
  bool silenceErrors = false;
  bool disableAutoGenTag = false;
  ArgsFunc args;             // absent: any arguments (a root with subcommands checks them)
  RunFunc persistentPreRun;  // the nearest one up the tree runs
  RunFunc preRun;
  RunFunc run;  // absent: the command only groups others and prints its help
  // The command receives every argument unparsed (flags included).
  bool disableFlagParsing = false;
  // Completes positional arguments; absent: nothing beyond subcommands.
  CompletionFunc validArgsFunction;

  // The first word of use.
  std::string Name() const;
  // The display-name annotation, else the name.
  std::string DisplayName() const;
  bool HasAlias(std::string_view s) const;

  // Tree.
  Command& AddCommand(std::unique_ptr<Command> child);
  // Adds a command owned elsewhere (it must outlive this one or be removed).
  void AttachCommand(Command* child);
  void RemoveCommand(Command* child);
  Command* Parent() const { return parent_; }
  bool HasParent() const { return parent_ != nullptr; }
  Command& Root();
  // Children in the order added.
  const std::vector<Command*>& Commands() const { return commands_; }
  // Children sorted by name (the order of help and documents).
  std::vector<Command*> SortedCommands() const;
  bool HasSubCommands() const { return !commands_.empty(); }
  bool HasAvailableSubCommands() const;
  bool Runnable() const { return static_cast<bool>(run); }
  bool IsAvailableCommand() const;
  bool IsAdditionalHelpTopicCommand() const;
  bool HasHelpSubCommands() const;
  // A deep copy of this command and its subtree (flags copied, values kept).
  std::unique_ptr<Command> Clone() const;

  // Paths and lines as shown to users.
  std::string CommandPath() const;
  std::string UseLine() const;
  size_t NamePadding() const;
  size_t CommandPathPadding() const;

  // Flags. Flags() holds this command's own non-persistent flags and
  // PersistentFlags() its own persistent ones. The views below are computed.
  FlagSet& Flags() { return flags_; }
  FlagSet& PersistentFlags() { return persistentFlags_; }
  const FlagSet& Flags() const { return flags_; }
  const FlagSet& PersistentFlags() const { return persistentFlags_; }
  // Own flags (both kinds) and every persistent flag of the ancestors.
  FlagSet AllFlags() const;
  // Own flags of both kinds.
  FlagSet LocalFlags() const;
  // Ancestors' persistent flags that no own flag shadows.
  FlagSet InheritedFlags() const;
  bool HasAvailableFlags() const { return AllFlags().HasAvailableFlags(); }
  bool HasAvailableLocalFlags() const { return LocalFlags().HasAvailableFlags(); }
  bool HasAvailableInheritedFlags() const { return InheritedFlags().HasAvailableFlags(); }
  // Looks a flag up among AllFlags().
  Flag* LookupFlag(std::string_view name) const;

  util::Status MarkFlagRequired(std::string_view name);
  util::Status MarkFlagsMutuallyExclusive(const std::vector<std::string>& names);
  util::Status MarkFlagsOneRequired(const std::vector<std::string>& names);

  // Completion of a flag's value. The function belongs to the command that
  // registers it and serves its descendants too (persistent flags).
  void RegisterFlagCompletionFunc(const std::string& flagName, CompletionFunc f);
  // The function for the flag, looked up from this command towards the root.
  const CompletionFunc* FlagCompletionFunc(const std::string& flagName) const;

  // Help and usage. The usage function is inherited from the parent.
  void SetUsageFunc(UsageFunc f) { usageFunc_ = std::move(f); }
  std::string UsageString();
  // The long (or short) text, a blank line, and the usage text.
  std::string HelpString();
  void InitDefaultHelpFlag();
  void InitDefaultHelpCmd();
  std::vector<std::string> SuggestionsFor(std::string_view typed) const;

  // Output; inherited from the parent, standard streams by default.
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;

  // Finds the command that args name, and the arguments left for it.
  util::Status Find(const Args& args, Command*& found, Args& rest);

  // Runs the command line on the root: finds the command, parses its flags,
  // applies the checks and runs it. A failure is printed as "Error: ..." on
  // the error stream and returned.
  util::Status Execute(const Args& args);

 private:
  util::Status ExecuteFound(const Args& args, bool& showHelp);
  util::Status ValidateRequiredFlags() const;
  util::Status ValidateFlagGroups() const;
  Command* FindNext(std::string_view next);
  util::Status MarkGroup(const std::vector<std::string>& names, const char* annotation);

  Command* parent_ = nullptr;
  std::vector<Command*> commands_;
  std::vector<std::unique_ptr<Command>> owned_;
  Command* helpCommand_ = nullptr;
  size_t commandsMaxNameLen_ = 0;
  size_t commandsMaxCommandPathLen_ = 0;
  FlagSet flags_;
  FlagSet persistentFlags_;
  UsageFunc usageFunc_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::map<std::string, CompletionFunc> flagCompletions_;
};

}  // namespace drel::cli
