// Running a command line: finding the command its words name, suggesting a
// near name for an unknown one, parsing and checking the flags, and running
// the command's hooks in order.

#include <algorithm>
#include <set>

#include "cli/command.h"
#include "util/strings.h"

namespace drel::cli {

using util::Fail;
using util::Failf;
using util::GoQuote;
using util::Status;

namespace {

// An unknown flag also gives false, so TakesNextArg pairs it with the word behind it.
bool HasNoOptDefVal(std::string_view name, const FlagSet& flags) {
  const Flag* f = flags.Lookup(name);
  return f != nullptr && !f->NoOptDefVal().empty();
}

bool ShortHasNoOptDefVal(std::string_view name, const FlagSet& flags) {
  // Only the first character is looked up; TakesNextArg passes exactly one.
  if (name.empty()) return false;
  const Flag* f = flags.ShorthandLookup(name[0]);
  return f != nullptr && !f->NoOptDefVal().empty();
}

// A word that takes the next one as its value (a flag that needs a value,
// given without "=").
bool TakesNextArg(const std::string& s, const FlagSet& flags) {
  // `--out` and `-o` take the next word if their flags need a value; `--out=x`, a bool `-v` and a
  // longer group such as `-ofile` stand alone. Callers must deal with "--" first, since here it
  // would look like an unknown flag with an empty name.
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
      // With at most one word left, that word is the flag's value and no command can follow. For
      // `--out x` the scan ends here; for `--out x build` it skips x and keeps build.
      if (args.size() - i - 1 <= 1) break;
      ++i;
      continue;
    }
    // Empty words and a lone "-" are left out here, although FlagSet::Parse keeps both as
    // positional arguments.
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// args without the first non-flag word equal to x.
Args ArgsMinusFirstX(const Args& args, const std::string& x, const FlagSet& flags) {
  // Skips flag values by the same rule as StripFlags, so the word removed is the one StripFlags
  // reported. In `--name build build` the second "build" goes and the flag keeps its value.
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
  // Two rows suffice: prev[j] is the distance between the first i-1 bytes of a and the first j
  // bytes of b, and cur is the row for i bytes. Swapped letters cost two, so "biuld" is 2 away
  // from "build".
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
  // The last swap left the finished row in prev; with an empty a it still holds the starting row,
  // which gives b.size().
  return prev[b.size()];
}

}  // namespace

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) const {
  std::vector<std::string> out;
  std::string lowered = util::ToLower(typed);
  for (Command* c : commands_) {
    if (!c->IsAvailableCommand()) continue;
    std::string name = c->Name();
    std::string lname = util::ToLower(name);
    // The prefix test catches abbreviations that are too many edits away: "comp" finds
    // "completion" although six letters are missing.
    if (Levenshtein(lowered, lname) <= 2 || lname.starts_with(lowered)) out.push_back(name);
  }
  return out;
}

// The name must match exactly, unlike in SuggestionsFor, and the first match in the order of
// commands_ wins.
Command* Command::FindNext(std::string_view next) {
  for (Command* c : commands_) {
    if (c->Name() == next || c->HasAlias(next)) return c;
  }
  return nullptr;
}

Status Command::Find(const Args& args, Command*& found, Args& rest) {
  Command* c = this;
  // Each turn takes one command word out of a and leaves the flags in place, so flags typed before
  // a subcommand still reach it: `--out x build f` ends at build with `--out x f`.
  Args a = args;
  while (true) {
    // Looked up again at each level, because which words are flag values depends on the flags that
    // the current command knows.
    FlagSet flags = c->AllFlags();
    Args words = StripFlags(a, flags);
    if (words.empty()) break;
    Command* next = c->FindNext(words[0]);
    if (next == nullptr) break;
    a = ArgsMinusFirstX(a, words[0], flags);
    c = next;
  }
  // Set before the check below can fail, so that Execute can name the command in its error
  // message.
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
  // Only Changed counts: a default value does not satisfy the requirement, while an explicit empty
  // value does. All missing flags are gathered into one message.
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
          // A group that names a flag this command does not have is ignored as a whole.
          if (std::any_of(names.begin(), names.end(),
                          [&](const std::string& n) { return all.Lookup(n) == nullptr; })) {
            continue;
          }
          // All members start as unset; each flag that carries the annotation then fills in its
          // own entry when the outer loop reaches it.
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
  // Such a command gets its words untouched, `--help` included, and runs without the argument
  // rule, the hooks or the flag checks below.
  if (disableFlagParsing) {
    if (!Runnable()) {
      showHelp = true;
      return {};
    }
    return run(*this, argv);
  }
  // Has to come before AllFlags, so that a flag added here is in the set that is parsed.
  InitDefaultHelpFlag();
  FlagSet all = AllFlags();
  if (auto st = all.Parse(argv); !st) return st;
  // Help is tested ahead of the argument rule, the hooks and the required flags, so it works on an
  // otherwise incomplete line. The type test keeps BoolValue away from a "help" flag of another
  // type.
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
  // Only the nearest persistentPreRun runs, starting with the command's own; those further up are
  // skipped. It receives the command being executed, not the one that defines the hook.
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->persistentPreRun) {
      if (auto st = c->persistentPreRun(*this, parsedArgs); !st) return st;
      break;
    }
  }
  if (preRun) {
    if (auto st = preRun(*this, parsedArgs); !st) return st;
  }
  // Checked after the hooks, so a hook may still set a flag that is required; it also means that
  // hooks run even if these checks then fail.
  if (auto st = ValidateRequiredFlags(); !st) return st;
  if (auto st = ValidateFlagGroups(); !st) return st;
  return run(*this, parsedArgs);
}

Status Command::Execute(const Args& args) {
  // Execution starts at the root whichever command it is called on, so args must hold all words
  // after the program name.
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
  // Showing help counts as success and goes to the output stream, while errors and the usage text
  // go to the error stream.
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
