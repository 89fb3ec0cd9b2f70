/*
 * Implements the command tree: linking commands, computing flag views, and building usage and help
 * text. Parent pointers carry most of the behaviour, since paths, inherited flags, output streams,
 * usage functions and flag completions are found by walking from a command towards the root. Flag
 * views are computed anew on each call, while the longest child name and path are cached when a
 * child is attached and recomputed when one is removed. Help text is made by HelpString, which
 * adds the output of UsageString, which falls back to DefaultUsage.
 */
#include "cli/command.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "cli/text.h"
#include "util/strings.h"

namespace drel::cli {

using util::Fail;
using util::Failf;
using util::GoQuote;
using util::Status;

namespace {

constexpr size_t kMinNamePadding = 11;
constexpr size_t kMinCommandPathPadding = 11;

// Go's %#q for a list of strings: [`a` `b`].
std::string BackquoteList(const Args& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    // A backquoted string has no escapes, so an argument with a backquote or a control character
    // other than tab is quoted by GoQuote instead.
    bool plain = std::none_of(args[i].begin(), args[i].end(), [](char c) {
      return c == '`' || (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
    });
    out += plain ? "`" + args[i] + "`" : GoQuote(args[i]);
  }
  return out + "]";
}

// Each section writes its own leading line breaks and is left out entirely when it has nothing to
// show, so sections can be dropped without leaving gaps. The text ends in exactly one line break.
std::string DefaultUsage(Command& c) {
  std::string out = "Usage:";
  if (c.Runnable()) out += "\n  " + c.UseLine();
  if (c.HasAvailableSubCommands()) out += "\n  " + c.CommandPath() + " [command]";
  if (!c.aliases.empty()) {
    out += "\n\nAliases:\n  " + c.Name();
    for (const auto& a : c.aliases) out += ", " + a;
  }
  if (!c.example.empty()) out += "\n\nExamples:\n" + c.example;
  if (c.HasAvailableSubCommands()) {
    out += "\n\nAvailable Commands:";
    for (Command* sub : c.SortedCommands()) {
      // The help command does not count as available (see IsAvailableCommand), so it is let in
      // here by name.
      if (sub->IsAvailableCommand() || sub->Name() == "help") {
        out += "\n  " + RightPad(sub->Name(), c.NamePadding()) + " " + sub->shortText;
      }
    }
  }
  if (c.HasAvailableLocalFlags()) {
    out += "\n\nFlags:\n" + TrimTrailingWhitespaces(c.LocalFlags().FlagUsages());
  }
  if (c.HasAvailableInheritedFlags()) {
    out += "\n\nGlobal Flags:\n" + TrimTrailingWhitespaces(c.InheritedFlags().FlagUsages());
  }
  if (c.HasHelpSubCommands()) {
    out += "\n\nAdditional help topics:";
    for (Command* sub : c.SortedCommands()) {
      if (sub->IsAdditionalHelpTopicCommand()) {
        out += "\n  " + RightPad(sub->CommandPath(), c.CommandPathPadding()) + " " + sub->shortText;
      }
    }
  }
  if (c.HasAvailableSubCommands()) {
    out += "\n\nUse \"" + c.CommandPath() +
           " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

}  // namespace

ArgsFunc ExactArgs(int n) {
  return [n](Command&, const Args& args) -> Status {
    // The size is cast to int so that it compares with n as a signed number. ExactArgs(1) given
    // two words fails with "accepts 1 arg(s), received 2".
    if (static_cast<int>(args.size()) != n) {
      return Failf("accepts {} arg(s), received {}", n, args.size());
    }
    return {};
  };
}

ArgsFunc MaximumNArgs(int n) {
  return [n](Command&, const Args& args) -> Status {
    if (static_cast<int>(args.size()) > n) {
      return Failf("accepts at most {} arg(s), received {}", n, args.size());
    }
    return {};
  };
}

Command::Command(std::string u, std::string s, std::string l)
    : use(std::move(u)), shortText(std::move(s)), longText(std::move(l)) {}

std::string Command::Name() const {
  auto words = util::Fields(use);
  // A use of "get NAME" gives "get"; an empty or blank use gives an empty name.
  return words.empty() ? "" : words[0];
}

std::string Command::DisplayName() const {
  if (auto it = annotations.find(kAnnotationDisplayName); it != annotations.end()) {
    return it->second;
  }
  return Name();
}

bool Command::HasAlias(std::string_view s) const {
  return std::find(aliases.begin(), aliases.end(), s) != aliases.end();
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // The raw pointer is taken before the move empties child. Ownership goes to owned_, while
  // AttachCommand handles the links, which it also does for commands owned elsewhere.
  Command* c = child.get();
  owned_.push_back(std::move(child));
  AttachCommand(c);
  return *c;
}

void Command::AttachCommand(Command* child) {
  // parent_ must be set before the lengths are measured, because CommandPath() walks it. The name
  // is measured only now, so use should be final before a child is attached.
  child->parent_ = this;
  commands_.push_back(child);
  commandsMaxNameLen_ = std::max(commandsMaxNameLen_, child->Name().size());
  commandsMaxCommandPathLen_ = std::max(commandsMaxCommandPathLen_, child->CommandPath().size());
}

void Command::RemoveCommand(Command* child) {
  auto it = std::find(commands_.begin(), commands_.end(), child);
  // A command that is not a direct child is left untouched.
  if (it == commands_.end()) return;
  commands_.erase(it);
  child->parent_ = nullptr;
  // The removed child may have been the longest, so both maxima are rebuilt from the remaining
  // children.
  commandsMaxNameLen_ = 0;
  commandsMaxCommandPathLen_ = 0;
  for (Command* c : commands_) {
    commandsMaxNameLen_ = std::max(commandsMaxNameLen_, c->Name().size());
    commandsMaxCommandPathLen_ = std::max(commandsMaxCommandPathLen_, c->CommandPath().size());
  }
  auto owned = std::find_if(owned_.begin(), owned_.end(),
                            [&](const std::unique_ptr<Command>& p) { return p.get() == child; });
  // This destroys the child if AddCommand gave it to this command, so it comes last and the
  // caller's pointer is dead afterwards. A child linked by AttachCommand is only unlinked.
  if (owned != owned_.end()) owned_.erase(owned);
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

std::vector<Command*> Command::SortedCommands() const {
  std::vector<Command*> out = commands_;
  // Sorts a copy, so Commands() keeps the order of adding; children with equal names keep that
  // order here too.
  std::stable_sort(out.begin(), out.end(),
                   [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(commands_.begin(), commands_.end(),
                     [](Command* c) { return c->IsAvailableCommand(); });
}

bool Command::IsAvailableCommand() const {
  if (hidden) return false;
  // Without this rule the generated help command alone would make its parent look as if it had
  // subcommands to offer.
  if (parent_ != nullptr && parent_->helpCommand_ == this) return false;
  // A group counts only if a runnable, visible command can be reached below it through groups that
  // are themselves visible.
  return Runnable() || HasAvailableSubCommands();
}

bool Command::IsAdditionalHelpTopicCommand() const {
  if (Runnable() || hidden) return false;
  for (Command* sub : commands_) {
    if (sub->IsAvailableCommand() || sub->IsAdditionalHelpTopicCommand()) return false;
  }
  return true;
}

bool Command::HasHelpSubCommands() const {
  return std::any_of(commands_.begin(), commands_.end(),
                     [](Command* c) { return c->IsAdditionalHelpTopicCommand(); });
}

// Copies the description, callbacks and flags, then the children recursively. The clone has no
// parent and takes over no output streams, so it writes to the standard ones until it is attached
// or given its own. Children that were only attached here are owned by the clone.
std::unique_ptr<Command> Command::Clone() const {
  auto c = std::make_unique<Command>(use, shortText, longText);
  c->aliases = aliases;
  c->example = example;
  c->annotations = annotations;
  c->hidden = hidden;
  c->silenceUsage = silenceUsage;
  c->silenceErrors = silenceErrors;
  c->disableAutoGenTag = disableAutoGenTag;
  c->args = args;
  c->persistentPreRun = persistentPreRun;
  c->preRun = preRun;
  c->run = run;
  c->disableFlagParsing = disableFlagParsing;
  c->validArgsFunction = validArgsFunction;
  c->flagCompletions_ = flagCompletions_;
  c->usageFunc_ = usageFunc_;
  for (const auto& f : flags_.InOrder()) c->flags_.AddFlag(f->Clone());
  for (const auto& f : persistentFlags_.InOrder()) c->persistentFlags_.AddFlag(f->Clone());
  for (Command* sub : commands_) {
    // The help command is left out, and the clone's helpCommand_ stays null, so InitDefaultHelpCmd
    // can create a new one for it.
    if (sub == helpCommand_) continue;
    c->AddCommand(sub->Clone());
  }
  return c;
}

std::string Command::CommandPath() const {
  // Only the root contributes its display name; the commands below it appear under their plain
  // names.
  if (parent_ != nullptr) return parent_->CommandPath() + " " + Name();
  return DisplayName();
}

std::string Command::UseLine() const {
  std::string u = use;
  std::string name = Name();
  // The empty-name test matters because find("") succeeds at position 0, where replace would then
  // insert text.
  if (auto p = u.find(name); p != std::string::npos && !name.empty()) {
    u.replace(p, name.size(), DisplayName());
  }
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + u : u;
  // A use of "get NAME" under a root "app" becomes "app get NAME [flags]"; a use that already
  // places "[flags]" itself does not get it twice.
  if (HasAvailableFlags() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

size_t Command::NamePadding() const {
  if (parent_ == nullptr || parent_->commandsMaxNameLen_ < kMinNamePadding) {
    return kMinNamePadding;
  }
  return parent_->commandsMaxNameLen_;
}

size_t Command::CommandPathPadding() const {
  if (parent_ == nullptr || parent_->commandsMaxCommandPathLen_ < kMinCommandPathPadding) {
    return kMinCommandPathPadding;
  }
  return parent_->commandsMaxCommandPathLen_;
}

FlagSet Command::LocalFlags() const {
  FlagSet fs;
  fs.AddFlagSet(flags_);
  fs.AddFlagSet(persistentFlags_);
  return fs;
}

FlagSet Command::AllFlags() const {
  FlagSet fs = LocalFlags();
  // Ancestors are visited from the nearest outwards, after the command's own flags.
  for (const Command* p = parent_; p != nullptr; p = p->parent_) fs.AddFlagSet(p->persistentFlags_);
  return fs;
}

FlagSet Command::InheritedFlags() const {
  FlagSet local = LocalFlags();
  FlagSet fs;
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->persistentFlags_.InOrder()) {
      if (local.Lookup(f->Name()) == nullptr) fs.AddFlag(f);
    }
  }
  return fs;
}

Flag* Command::LookupFlag(std::string_view name) const { return AllFlags().Lookup(name); }

Status Command::MarkFlagRequired(std::string_view name) {
  // Looks only among the command's own non-persistent flags; a persistent or inherited flag is
  // reported as missing.
  Flag* f = flags_.Lookup(name);
  if (f == nullptr) return Failf("no such flag -{}", name);
  f->Annotations()[kAnnotationRequired] = {"true"};
  return {};
}

Status Command::MarkGroup(const std::vector<std::string>& names, const char* annotation) {
  FlagSet all = AllFlags();
  // The joined names identify the group: marking a and b stores "a b" on both flags. A flag can
  // belong to several groups, so the text is appended.
  std::string group = util::Join(names, " ");
  for (const auto& n : names) {
    Flag* f = all.Lookup(n);
    if (f == nullptr) {
      // Flags earlier in the list keep their mark when a later name is not found.
      return Failf("failed to find flag {} and mark it as being in a flag group", GoQuote(n));
    }
    f->Annotations()[annotation].push_back(group);
  }
  return {};
}

Status Command::MarkFlagsMutuallyExclusive(const std::vector<std::string>& names) {
  return MarkGroup(names, kAnnotationMutuallyExclusive);
}

Status Command::MarkFlagsOneRequired(const std::vector<std::string>& names) {
  return MarkGroup(names, kAnnotationOneRequired);
}

void Command::RegisterFlagCompletionFunc(const std::string& flagName, CompletionFunc f) {
  flagCompletions_[flagName] = std::move(f);
}

const CompletionFunc* Command::FlagCompletionFunc(const std::string& flagName) const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (auto it = c->flagCompletions_.find(flagName); it != c->flagCompletions_.end()) {
      return &it->second;
    }
  }
  return nullptr;
}

std::string Command::UsageString() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    // The function may belong to an ancestor, but it is called with the command whose usage is
    // wanted.
    if (c->usageFunc_) return c->usageFunc_(*this);
  }
  return DefaultUsage(*this);
}

std::string Command::HelpString() {
  std::string out = TrimTrailingWhitespaces(longText.empty() ? shortText : longText);
  if (!out.empty()) out += "\n\n";
  // A command that neither runs nor has children is a pure help topic and prints its text alone.
  if (Runnable() || HasSubCommands()) out += UsageString();
  return out;
}

void Command::InitDefaultHelpFlag() {
  // The lookup covers inherited flags, so repeated calls are harmless and a "help" flag defined by
  // the command or as a persistent flag above it is respected.
  if (LookupFlag("help") != nullptr) return;
  std::string name = DisplayName();
  flags_.Bool("help", "h", "help for " + (name.empty() ? std::string("this command") : name));
}

void Command::InitDefaultHelpCmd() {
  if (!HasSubCommands() || helpCommand_ != nullptr) return;
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Help provides help for any command in the application.\nSimply type " + DisplayName() +
          " help [path to command] for full details.");
  help->run = [](Command& c, const Args& args) -> Status {
    Command& root = c.Root();
    Command* target = nullptr;
    Args rest;
    auto st = root.Find(args, target, rest);
    // An unknown topic is reported on the error stream together with the root's usage, yet the
    // help command still returns success.
    if (target == nullptr || !st) {
      c.ErrOrStderr() << "Unknown help topic " << BackquoteList(args) << "\n";
      c.ErrOrStderr() << root.UsageString();
      return {};
    }
    // The flag has to exist before the text is built, or the target's flag list would lack --help.
    target->InitDefaultHelpFlag();
    c.OutOrStdout() << target->HelpString();
    return {};
  };
  // Remembering the pointer prevents a second help command and lets IsAvailableCommand and Clone
  // recognise this one.
  helpCommand_ = &AddCommand(std::move(help));
}

std::ostream& Command::OutOrStdout() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  return std::cerr;
}

}  // namespace drel::cli
