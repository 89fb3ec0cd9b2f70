/*
 * Answers the shell's completion requests. A hidden command passes the typed words unparsed to
 * GetCompletions, which finds the command they lead to, parses the flags already given and gathers
 * candidates from flag names, subcommands and completion functions. WriteCompletions then prints
 * the candidates and the directive for the shell on one stream and messages for people on the
 * other. A candidate is a name, optionally followed by a tab and a description.
 */
#include "cli/completion.h"

#include <algorithm>

#include "util/strings.h"

namespace drel::cli {

namespace {

// "[a b]", the way a list of words prints in messages.
std::string WordList(const Args& args) { return "[" + util::Join(args, " ") + "]"; }

bool Hidden(const Flag& f) { return f.Hidden(); }

// "--name" and "-n" when they start with toComplete.
void AddFlagNames(const Flag& f, const std::string& toComplete, std::vector<std::string>& out) {
  // Hidden flags are never offered, not even when they are required.
  if (Hidden(f)) return;
  std::string longName = "--" + f.Name();
  if (longName.starts_with(toComplete)) out.push_back(longName + "\t" + f.Usage());
  if (!f.Shorthand().empty()) {
    std::string shortName = "-" + f.Shorthand();
    if (shortName.starts_with(toComplete)) out.push_back(shortName + "\t" + f.Usage());
  }
}

bool IsRequired(const Flag& f) {
  // Reads the mark that Command::MarkFlagRequired sets.
  auto it = f.Annotations().find(kAnnotationRequired);
  return it != f.Annotations().end() && !it->second.empty() && it->second[0] == "true";
}

// Flags of cmd in the order completion offers them: its own (by name), then
// the inherited ones (by name).
std::vector<FlagPtr> CompletionFlagOrder(const Command& cmd) {
  std::vector<FlagPtr> out = cmd.LocalFlags().Sorted();
  for (const auto& f : cmd.InheritedFlags().Sorted()) out.push_back(f);
  return out;
}

// The flag a word names: "--name" or "-x" (the last letter of a group "-yx").
Flag* FlagOfWord(const FlagSet& flags, const std::string& word) {
  if (word.starts_with("--")) return flags.Lookup(std::string_view(word).substr(2));
  if (word.size() >= 2 && word[0] == '-') return flags.ShorthandLookup(word.back());
  return nullptr;
}

}  // namespace

std::string DirectiveString(int directive) {
  // Values outside 0 to 63 are reported as an error text; 0 has no bit set and gives the default
  // name.
  if (directive >= 64 || directive < 0) {
    return "ERROR: unexpected ShellCompDirective value: " + std::to_string(directive);
  }
  static const std::pair<int, const char*> kNames[] = {
      {kCompError, "ShellCompDirectiveError"},
      {kCompNoSpace, "ShellCompDirectiveNoSpace"},
      {kCompNoFileComp, "ShellCompDirectiveNoFileComp"},
      {kCompFilterFileExt, "ShellCompDirectiveFilterFileExt"},
      {kCompFilterDirs, "ShellCompDirectiveFilterDirs"},
      {kCompKeepOrder, "ShellCompDirectiveKeepOrder"},
  };
  std::vector<std::string> names;
  for (const auto& [bit, name] : kNames) {
    if ((directive & bit) != 0) names.emplace_back(name);
  }
  if (names.empty()) return "ShellCompDirectiveDefault";
  return util::Join(names, ", ");
}

CompletionResult GetCompletions(Command& root, const Args& argsIn) {
  // No words at all counts as one empty word, so that back() is valid and completion starts at the
  // root.
  Args args = argsIn.empty() ? Args{""} : argsIn;
  std::string toComplete = args.back();
  Args trimmed(args.begin(), args.end() - 1);

  CompletionResult r;
  Command* cmd = nullptr;
  Args rest;
  if (auto st = root.Find(trimmed, cmd, rest); !st || cmd == nullptr) {
    r.error = "unable to find a command for arguments: " + WordList(trimmed);
    return r;
  }

  // Such a command parses its own flags, so its function gets the remaining words as typed and no
  // flags or subcommands are offered.
  if (cmd->disableFlagParsing) {
    if (cmd->validArgsFunction) {
      Completions c = cmd->validArgsFunction(*cmd, rest, toComplete);
      r.candidates = std::move(c.candidates);
      r.directive = c.directive;
    }
    return r;
  }

  // Must come before AllFlags(), whose result is a snapshot; otherwise --help would be neither
  // offered nor accepted by the parse below.
  cmd->InitDefaultHelpFlag();
  FlagSet flags = cmd->AllFlags();

  // After "--" every word is an argument: no flag names, no flag values.
  bool dashSeen = std::find(rest.begin(), rest.end(), "--") != rest.end();

  // Is a flag's value being completed: "--flag=va" or "--flag va"?
  Flag* valueOf = nullptr;
  if (!dashSeen && toComplete.starts_with("-") && toComplete.find('=') != std::string::npos) {
    size_t eq = toComplete.find('=');
    std::string name = toComplete.substr(0, eq);
    valueOf = FlagOfWord(flags, name);
    // Before "=" a short flag must stand alone: "-x=va" has a name of size 2 and passes, while
    // "-yx=va" has size 3 and is refused.
    if (valueOf == nullptr || (!name.starts_with("--") && name.size() != 2)) {
      // Strips the leading dashes for the message; a name made only of dashes becomes empty.
      std::string bare = name.substr(name.find_first_not_of('-') == std::string::npos
                                         ? name.size()
                                         : name.find_first_not_of('-'));
      r.error = "Subcommand '" + cmd->Name() + "' does not support flag '" + bare + "'";
      return r;
    }
    // "--flag=va" leaves "va", the part the completion function has to match.
    toComplete = toComplete.substr(eq + 1);
  } else if (!dashSeen && !rest.empty()) {
    const std::string& last = rest.back();
    // A previous word that contains "=" already has its value, so the current word cannot be that
    // value.
    if (last.starts_with("-") && last != "--" && last.find('=') == std::string::npos) {
      Flag* f = FlagOfWord(flags, last);
      // A flag with a NoOptDefVal may stand without a value, so the word after it is not taken as
      // one.
      if (f != nullptr && f->NoOptDefVal().empty()) {
        valueOf = f;
        // The flag's value is still being typed, so the flag is withheld from the parse, which
        // would see it without one.
        rest.pop_back();
      }
    }
  }

  // Besides separating the positional arguments, this parse is what the Changed() tests below rely
  // on to know which flags were given.
  if (auto st = flags.Parse(rest); !st) {
    r.error = "Error while parsing flags from args " + WordList(rest) + ": " + st.error().Text();
    return r;
  }
  const Args& positional = flags.Args();

  if (valueOf == nullptr && !dashSeen && toComplete.starts_with("-")) {
    for (const auto& f : CompletionFlagOrder(*cmd)) {
      // Flags already on the line are not offered again.
      if (!f->Changed()) AddFlagNames(*f, toComplete, r.candidates);
    }
    r.directive = kCompNoFileComp;
    return r;
  }

  const CompletionFunc* fn = nullptr;
  if (valueOf != nullptr) {
    fn = cmd->FlagCompletionFunc(valueOf->Name());
  } else {
    bool localFlagGiven = false;
    for (const auto& f : cmd->Flags().InOrder()) localFlagGiven = localFlagGiven || f->Changed();
    // Once a positional argument or one of the command's own non-persistent flags is given, a
    // subcommand can no longer follow. Persistent flags do not count here.
    if (positional.empty() && !localFlagGiven) {
      std::vector<std::string> byAlias;
      for (Command* sub : cmd->SortedCommands()) {
        if (!sub->IsAvailableCommand()) continue;
        // Set even when no name matches the prefix, so that a mistyped subcommand does not fall
        // back to file names.
        r.directive = kCompNoFileComp;
        if (sub->Name().starts_with(toComplete)) {
          r.candidates.push_back(sub->Name() + "\t" + sub->shortText);
          continue;
        }
        // An alias being typed completes to itself.
        for (const auto& a : sub->aliases) {
          // Aliases stay out of the list for an empty word, where they would only repeat the
          // names; matches are placed after all names.
          if (!toComplete.empty() && a.starts_with(toComplete)) {
            byAlias.push_back(a + "\t" + sub->shortText);
          }
        }
      }
      r.candidates.insert(r.candidates.end(), byAlias.begin(), byAlias.end());
    }
    // Required flags are offered even without a leading dash.
    for (const auto& f : CompletionFlagOrder(*cmd)) {
      // AddFlagNames still checks the prefix, and words starting with a dash have returned above,
      // so in effect these appear only while the word is empty.
      if (!dashSeen && IsRequired(*f) && !f->Changed()) {
        AddFlagNames(*f, toComplete, r.candidates);
      }
    }
    if (cmd->validArgsFunction) fn = &cmd->validArgsFunction;
  }
  if (fn != nullptr) {
    Completions c = (*fn)(*cmd, positional, toComplete);
    r.candidates.insert(r.candidates.end(), c.candidates.begin(), c.candidates.end());
    // The function's directive replaces the one set for subcommands, while its candidates are
    // added to theirs.
    r.directive = c.directive;
  }
  return r;
}

void WriteCompletions(const CompletionResult& r, bool descriptions, std::ostream& out,
                      std::ostream& err) {
  if (r.error) err << "[Error] " << *r.error << "\n";
  for (std::string c : r.candidates) {
    if (!descriptions) c = c.substr(0, c.find('\t'));
    // The shell reads one candidate per line, so a description of several lines is cut to its
    // first: "get\tShow\nmore" is printed as "get\tShow".
    c = c.substr(0, c.find('\n'));
    c = util::TrimSpace(c);
    out << c << "\n";
  }
  // The directive is the last line, marked by a colon, and is written even after an error.
  out << ":" << r.directive << "\n";
  out.flush();
  err << "Completion ended with directive: " << DirectiveString(r.directive) << "\n";
}

std::unique_ptr<Command> NewCompleteCmd(bool descriptions) {
  std::string name = descriptions ? kCompleteCmdName : kCompleteNoDescCmdName;
  auto c = std::make_unique<Command>(
      name + " [command-line]", "Request shell completion choices for the specified command-line",
      name +
          " is a special command that is used by the shell completion logic\n"
          "to request completion choices for the specified command-line.");
  c->hidden = true;
  // The words belong to the command line being completed, so flags among them must not be parsed
  // as flags of this command.
  c->disableFlagParsing = true;
  c->run = [descriptions](Command& cmd, const Args& args) -> util::Status {
    WriteCompletions(GetCompletions(cmd.Root(), args), descriptions, cmd.OutOrStdout(),
                     cmd.ErrOrStderr());
    // Errors were already written by WriteCompletions, so the request itself always succeeds.
    return {};
  };
  return c;
}

std::vector<std::string> FilterPrefix(const std::vector<Candidate>& list,
                                      const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& c : list) {
    if (!c.name.starts_with(prefix)) continue;
    // The tab is added only with a description, so a bare name has no empty second column.
    out.push_back(c.description.empty() ? c.name : c.name + "\t" + c.description);
  }
  return out;
}

Completions NoFileCompletions(Command&, const Args&, const std::string&) {
  return {.candidates = {}, .directive = kCompNoFileComp};
}

}  // namespace drel::cli
