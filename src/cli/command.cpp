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

bool HasNoOptDefVal(std::string_view name, const FlagSet& flags) {
  const Flag* f = flags.Lookup(name);
  return f != nullptr && !f->NoOptDefVal().empty();
}

bool ShortHasNoOptDefVal(std::string_view name, const FlagSet& flags) {
  if (name.empty()) return false;
  const Flag* f = flags.ShorthandLookup(name[0]);
  return f != nullptr && !f->NoOptDefVal().empty();
}

// A word that takes the next one as its value (a flag that needs a value,
// given without "=").
bool TakesNextArg(const std::string& s, const FlagSet& flags) {
  if (s.find('=') != std::string::npos) return false;
  if (s.starts_with("--")) return !HasNoOptDefVal(std::string_view(s).substr(2), flags);
  return s.size() == 2 && s[0] == '-' && !ShortHasNoOptDefVal(std::string_view(s).substr(1), flags);
}

// The words of args that are not flags or flag values.
Args StripFlags(const Args& args, const FlagSet& flags) {
  Args commands;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (s.starts_with("-") && TakesNextArg(s, flags)) {
      if (args.size() - i - 1 <= 1) break;
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// args without the first non-flag word equal to x.
Args ArgsMinusFirstX(const Args& args, const std::string& x, const FlagSet& flags) {
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (s.starts_with("-") && TakesNextArg(s, flags)) {
      ++pos;
      continue;
    }
    if (!s.starts_with("-") && s == x) {
      Args out(args.begin(), args.begin() + static_cast<long>(pos));
      out.insert(out.end(), args.begin() + static_cast<long>(pos) + 1, args.end());
      return out;
    }
  }
  return args;
}

size_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Go's %#q for a list of strings: [`a` `b`].
std::string BackquoteList(const Args& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    bool plain = std::none_of(args[i].begin(), args[i].end(), [](char c) {
      return c == '`' || (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
    });
    out += plain ? "`" + args[i] + "`" : GoQuote(args[i]);
  }
  return out + "]";
}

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
  Command* c = child.get();
  owned_.push_back(std::move(child));
  AttachCommand(c);
  return *c;
}

void Command::AttachCommand(Command* child) {
  child->parent_ = this;
  commands_.push_back(child);
  commandsMaxNameLen_ = std::max(commandsMaxNameLen_, child->Name().size());
  commandsMaxCommandPathLen_ = std::max(commandsMaxCommandPathLen_, child->CommandPath().size());
}

void Command::RemoveCommand(Command* child) {
  auto it = std::find(commands_.begin(), commands_.end(), child);
  if (it == commands_.end()) return;
  commands_.erase(it);
  child->parent_ = nullptr;
  commandsMaxNameLen_ = 0;
  commandsMaxCommandPathLen_ = 0;
  for (Command* c : commands_) {
    commandsMaxNameLen_ = std::max(commandsMaxNameLen_, c->Name().size());
    commandsMaxCommandPathLen_ = std::max(commandsMaxCommandPathLen_, c->CommandPath().size());
  }
  auto owned = std::find_if(owned_.begin(), owned_.end(),
                            [&](const std::unique_ptr<Command>& p) { return p.get() == child; });
  if (owned != owned_.end()) owned_.erase(owned);
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

std::vector<Command*> Command::SortedCommands() const {
  std::vector<Command*> out = commands_;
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
  if (parent_ != nullptr && parent_->helpCommand_ == this) return false;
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
    if (sub == helpCommand_) continue;
    c->AddCommand(sub->Clone());
  }
  return c;
}

std::string Command::CommandPath() const {
  if (parent_ != nullptr) return parent_->CommandPath() + " " + Name();
  return DisplayName();
}

std::string Command::UseLine() const {
  std::string u = use;
  std::string name = Name();
  if (auto p = u.find(name); p != std::string::npos && !name.empty()) {
    u.replace(p, name.size(), DisplayName());
  }
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + u : u;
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
  Flag* f = flags_.Lookup(name);
  if (f == nullptr) return Failf("no such flag -{}", name);
  f->Annotations()[kAnnotationRequired] = {"true"};
  return {};
}

Status Command::MarkGroup(const std::vector<std::string>& names, const char* annotation) {
  FlagSet all = AllFlags();
  std::string group = util::Join(names, " ");
  for (const auto& n : names) {
    Flag* f = all.Lookup(n);
    if (f == nullptr) {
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
    if (c->usageFunc_) return c->usageFunc_(*this);
  }
  return DefaultUsage(*this);
}

std::string Command::HelpString() {
  std::string out = TrimTrailingWhitespaces(longText.empty() ? shortText : longText);
  if (!out.empty()) out += "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageString();
  return out;
}

void Command::InitDefaultHelpFlag() {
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
    if (target == nullptr || !st) {
      c.ErrOrStderr() << "Unknown help topic " << BackquoteList(args) << "\n";
      c.ErrOrStderr() << root.UsageString();
      return {};
    }
    target->InitDefaultHelpFlag();
    c.OutOrStdout() << target->HelpString();
    return {};
  };
  helpCommand_ = &AddCommand(std::move(help));
}

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) const {
  std::vector<std::string> out;
  std::string lowered = util::ToLower(typed);
  for (Command* c : commands_) {
    if (!c->IsAvailableCommand()) continue;
    std::string name = c->Name();
    std::string lname = util::ToLower(name);
    if (Levenshtein(lowered, lname) <= 2 || lname.starts_with(lowered)) out.push_back(name);
  }
  return out;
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

Command* Command::FindNext(std::string_view next) {
  for (Command* c : commands_) {
    if (c->Name() == next || c->HasAlias(next)) return c;
  }
  return nullptr;
}

Status Command::Find(const Args& args, Command*& found, Args& rest) {
  Command* c = this;
  Args a = args;
  while (true) {
    FlagSet flags = c->AllFlags();
    Args words = StripFlags(a, flags);
    if (words.empty()) break;
    Command* next = c->FindNext(words[0]);
    if (next == nullptr) break;
    a = ArgsMinusFirstX(a, words[0], flags);
    c = next;
  }
  found = c;
  rest = a;
  // Without an argument rule, a root with subcommands accepts no stray word.
  if (!c->args && c->HasSubCommands() && !c->HasParent()) {
    Args words = StripFlags(a, c->AllFlags());
    if (!words.empty()) {
      std::string suggestions;
      auto names = c->SuggestionsFor(words[0]);
      if (!names.empty()) {
        suggestions = "\n\nDid you mean this?\n";
        for (const auto& n : names) suggestions += "\t" + n + "\n";
      }
      return Failf("unknown command {} for {}{}", GoQuote(words[0]), GoQuote(c->CommandPath()),
                   suggestions);
    }
  }
  return {};
}

Status Command::ValidateRequiredFlags() const {
  std::vector<std::string> missing;
  for (const auto& f : AllFlags().Sorted()) {
    auto it = f->Annotations().find(kAnnotationRequired);
    if (it != f->Annotations().end() && !it->second.empty() && it->second[0] == "true" &&
        !f->Changed()) {
      missing.push_back(f->Name());
    }
  }
  if (!missing.empty()) {
    return Failf("required flag(s) \"{}\" not set", util::Join(missing, "\", \""));
  }
  return {};
}

Status Command::ValidateFlagGroups() const {
  FlagSet all = AllFlags();
  // group text -> (flag name -> set); only groups whose flags all exist.
  auto collect = [&](const char* annotation) {
    std::map<std::string, std::map<std::string, bool>> groups;
    for (const auto& f : all.Sorted()) {
      auto it = f->Annotations().find(annotation);
      if (it == f->Annotations().end()) continue;
      for (const auto& group : it->second) {
        if (!groups.contains(group)) {
          auto names = util::Split(group, " ");
          if (std::any_of(names.begin(), names.end(),
                          [&](const std::string& n) { return all.Lookup(n) == nullptr; })) {
            continue;
          }
          for (const auto& n : names) groups[group][n] = false;
        }
        groups[group][f->Name()] = f->Changed();
      }
    }
    return groups;
  };
  for (const auto& [group, status] : collect(kAnnotationMutuallyExclusive)) {
    std::vector<std::string> set;
    for (const auto& [name, isSet] : status) {
      if (isSet) set.push_back(name);
    }
    if (set.size() > 1) {
      return Failf(
          "if any flags in the group [{}] are set none of the others can be; [{}] were all set",
          group, util::Join(set, " "));
    }
  }
  for (const auto& [group, status] : collect(kAnnotationOneRequired)) {
    bool any = std::any_of(status.begin(), status.end(), [](const auto& s) { return s.second; });
    if (!any) return Failf("at least one of the flags in the group [{}] is required", group);
  }
  return {};
}

Status Command::ExecuteFound(const Args& argv, bool& showHelp) {
  if (disableFlagParsing) {
    if (!Runnable()) {
      showHelp = true;
      return {};
    }
    return run(*this, argv);
  }
  InitDefaultHelpFlag();
  FlagSet all = AllFlags();
  if (auto st = all.Parse(argv); !st) return st;
  if (const Flag* h = all.Lookup("help");
      h != nullptr && h->Type() == FlagType::kBool && h->BoolValue()) {
    showHelp = true;
    return {};
  }
  if (!Runnable()) {
    showHelp = true;
    return {};
  }
  const Args parsedArgs = all.Args();
  if (args) {
    if (auto st = this->args(*this, parsedArgs); !st) return st;
  }
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->persistentPreRun) {
      if (auto st = c->persistentPreRun(*this, parsedArgs); !st) return st;
      break;
    }
  }
  if (preRun) {
    if (auto st = preRun(*this, parsedArgs); !st) return st;
  }
  if (auto st = ValidateRequiredFlags(); !st) return st;
  if (auto st = ValidateFlagGroups(); !st) return st;
  return run(*this, parsedArgs);
}

Status Command::Execute(const Args& args) {
  if (parent_ != nullptr) return Root().Execute(args);
  InitDefaultHelpCmd();
  Command* cmd = nullptr;
  Args rest;
  if (auto st = Find(args, cmd, rest); !st) {
    Command* c = cmd != nullptr ? cmd : this;
    if (!c->silenceErrors) {
      ErrOrStderr() << "Error: " << st.error().Text() << "\n"
                    << "Run '" << c->CommandPath() << " --help' for usage.\n";
    }
    return st;
  }
  bool showHelp = false;
  auto st = cmd->ExecuteFound(rest, showHelp);
  if (showHelp) {
    cmd->OutOrStdout() << cmd->HelpString();
    return {};
  }
  if (!st) {
    if (!cmd->silenceErrors && !silenceErrors) {
      ErrOrStderr() << "Error: " << st.error().Text() << "\n";
    }
    if (!cmd->silenceUsage && !silenceUsage) ErrOrStderr() << cmd->UsageString() << "\n";
  }
  return st;
}

}  // namespace drel::cli
