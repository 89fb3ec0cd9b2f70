/*
 * Composes a command's help text as seen from the host tool, which may expose the command under a
 * different path than the plugin does. The invocation context, read from the environment, is
 * handed down to the functions that print usage lines, paths and aliases; without a mapped source
 * path they fall back to the command's own names. printHelp strings the sections together, with
 * headings passing through Bold and so through one colour decision shared by the process.
 */
#include "plugin/help.h"

#include <unistd.h>

#include <cstdlib>

#include "cli/text.h"
#include "util/strings.h"

namespace drel::plugin {

using cli::Command;

std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // An unset variable stays distinct from an empty one here, though the lookups below treat both
  // alike through value_or.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string buildInvocationString(const std::vector<std::string>& pieces) {
  std::vector<std::string> kept;
  for (const auto& p : pieces) {
    // Trimming only decides whether a piece is kept; kept pieces are joined as they are.
    if (!util::TrimSpace(p).empty()) kept.push_back(p);
  }
  return util::Join(kept, " ");
}

std::string InvocationContext::CLIInvocationString() const {
  return buildInvocationString({invokedGroup_, invokedCommand_});
}

std::optional<InvocationContext> GetInvocationContext(const EnvLookup& env) {
  std::string group = env("TARN_CLI_INVOKED_GROUP").value_or("");
  std::string command = env("TARN_CLI_INVOKED_COMMAND").value_or("");
  // A mapped source path alone does not create a context.
  if (group.empty() && command.empty()) return std::nullopt;
  return InvocationContext(group, command, env("TARN_CLI_COMMAND_MAPPED_FROM").value_or(""));
}

bool DecideColor(const EnvLookup& env, bool stdoutIsTerminal) {
  // Any non-empty value counts, so NO_COLOR=0 also turns colour off, while an empty value does
  // not.
  if (!env("TARN_CLI_NO_COLOR").value_or("").empty()) return false;
  if (!env("NO_COLOR").value_or("").empty()) return false;
  if (util::EqualFold(env("TERM").value_or(""), "dumb")) return false;
  return stdoutIsTerminal;
}

namespace {
std::optional<bool>& ColorSetting() {
  static std::optional<bool> setting;
  return setting;
}
}  // namespace

bool ColorEnabled() {
  auto& s = ColorSetting();
  // The result is cached, so later changes to the environment or to standard output have no
  // effect; SetColorEnabled can still replace it.
  if (!s) s = DecideColor(GetEnv, isatty(STDOUT_FILENO) == 1);
  return *s;
}

void SetColorEnabled(bool on) { ColorSetting() = on; }

std::string Bold(std::string_view s) {
  if (!ColorEnabled()) return std::string(s);
  // The closing sequence resets all attributes, so if s contains underlined text, whatever follows
  // that text inside s is no longer bold.
  return "\x1b[1m" + std::string(s) + "\x1b[0m";
}

std::string Underline(std::string_view s) {
  if (!ColorEnabled()) return std::string(s);
  return "\x1b[4m" + std::string(s) + "\x1b[0m";
}

// Words are compared with Name() only, so aliases do not match. An empty path yields the root
// itself.
Command* findSubCommandByHierarchy(Command& root, std::string_view path) {
  Command* c = &root;
  for (const auto& word : util::Fields(path)) {
    Command* next = nullptr;
    for (Command* sub : c->Commands()) {
      if (sub->Name() == word) {
        next = sub;
        break;
      }
    }
    if (next == nullptr) return nullptr;
    c = next;
  }
  return c;
}

namespace {

bool HasMappedSource(const std::optional<InvocationContext>& ic) {
  return ic && !ic->MappedSourceCommandPath().empty();
}

// Names from cmd up to, not including, mapped; outermost first.
util::Result<std::vector<std::string>> hierarchyFromMappedCommandPath(Command& cmd, Command* mapped,
                                                                      std::string_view path) {
  std::vector<std::string> names;
  // The walk goes up through the parents. If mapped is null or not an ancestor, it reaches the
  // root and fails there; if mapped is the root, the loop stops before that test.
  for (Command* c = &cmd; c != mapped; c = c->Parent()) {
    if (c == nullptr || !c->HasParent()) {
      return util::Failf("fail to locate mapped command path '{}'", path);
    }
    names.insert(names.begin(), c->Name());
  }
  return names;
}

}  // namespace

// Replaces the mapped command's path with the one the user typed. With "sub" mapped to "grp cmd",
// a child whose use is "child ARG" gives "grp cmd child ARG", and "sub ARG" itself gives "grp cmd
// ARG".
std::string useLineEx(Command& cmd, const std::optional<InvocationContext>& ic) {
  if (!HasMappedSource(ic)) return cmd.UseLine();
  const std::string& path = ic->MappedSourceCommandPath();
  std::string invocation = ic->CLIInvocationString();
  Command* mapped = findSubCommandByHierarchy(cmd.Root(), path);
  auto names = hierarchyFromMappedCommandPath(cmd, mapped, path);
  if (!names) return invocation;
  if (names->empty()) {
    std::string name = cmd.Name();
    std::string rest = cmd.use.starts_with(name) ? cmd.use.substr(name.size()) : "";
    return invocation + rest;
  }
  // The last name belongs to cmd itself, so it is widened to the full use text to show the
  // arguments; the parents keep their bare names.
  if (cmd.use.starts_with(names->back())) names->back() = cmd.use;
  return invocation + " " + util::Join(*names, " ");
}

std::string commandPathEx(Command& cmd, const std::optional<InvocationContext>& ic) {
  if (HasMappedSource(ic)) return ic->CLIInvocationString();
  return cmd.CommandPath();
}

std::string aliasesWithMappedName(Command& cmd, const std::optional<InvocationContext>& ic) {
  std::string name;
  // A display-name annotation wins over the mapping. The invoked name replaces only the mapped
  // command's own name, so commands below it keep theirs.
  if (auto it = cmd.annotations.find(cli::kAnnotationDisplayName); it != cmd.annotations.end()) {
    name = it->second;
  } else if (HasMappedSource(ic) &&
             findSubCommandByHierarchy(cmd.Root(), ic->MappedSourceCommandPath()) == &cmd) {
    name = ic->InvokedCommandName();
  } else {
    name = cmd.Name();
  }
  std::vector<std::string> all{name};
  all.insert(all.end(), cmd.aliases.begin(), cmd.aliases.end());
  return util::Join(all, ", ");
}

namespace {

std::string formatUsageHelpSection(Command& cmd, const std::optional<InvocationContext>& ic) {
  std::string out = Bold("Usage:") + "\n";
  if (cmd.Runnable()) out += "  " + buildInvocationString({"tarn", useLineEx(cmd, ic)}) + "\n";
  if (cmd.HasAvailableSubCommands()) {
    if (cmd.Runnable()) out += "\n";
    out += "  " + buildInvocationString({"tarn", commandPathEx(cmd, ic), "[command]"}) + "\n";
  }
  return out;
}

std::string formatHelpFooter(Command& cmd, const std::optional<InvocationContext>& ic) {
  if (!cmd.HasAvailableSubCommands()) return "";
  std::string start = cmd.CommandPath().starts_with("tarn ") ? "Use \"" : "Use \"tarn";
  return "\n" + util::Join({start, commandPathEx(cmd, ic),
                            "[command] --help\" for more information about a command.\n"},
                           " ");
}

}  // namespace

std::string printHelp(Command& cmd) { return printHelp(cmd, GetInvocationContext()); }

// Each optional section brings its own leading blank line, so leaving one out does not leave a
// gap.
std::string printHelp(Command& cmd, const std::optional<InvocationContext>& ic) {
  std::string out = formatUsageHelpSection(cmd, ic);
  if (!cmd.aliases.empty()) {
    out += "\n" + Bold("Aliases:") + "\n  " + aliasesWithMappedName(cmd, ic) + "\n";
  }
  if (!cmd.example.empty()) out += "\n" + Bold("Examples:") + "\n  " + cmd.example + "\n";
  if (cmd.HasAvailableSubCommands()) {
    out += "\n" + Bold("Available Commands:") + "\n";
    for (Command* sub : cmd.SortedCommands()) {
      if (!sub->IsAvailableCommand()) continue;
      out += "  " + cli::RightPad(sub->Name(), sub->NamePadding()) + " " + sub->shortText + "\n";
    }
  }
  if (cmd.HasAvailableLocalFlags()) {
    out += "\n" + Bold("Flags:") + "\n" + cmd.LocalFlags().FlagUsages();
  }
  if (cmd.HasAvailableInheritedFlags()) {
    out += "\n" + Bold("Global Flags:") + "\n" + cmd.InheritedFlags().FlagUsages();
  }
  if (cmd.HasHelpSubCommands()) {
    out += "\n" + Bold("Additional help topics:") + "\n";
    for (Command* sub : cmd.SortedCommands()) {
      if (!sub->IsAdditionalHelpTopicCommand()) continue;
      out += "  " + cli::RightPad(sub->CommandPath(), sub->CommandPathPadding()) + " " +
             sub->shortText + "\n";
    }
  }
  out += formatHelpFooter(cmd, ic);
  return out;
}

}  // namespace drel::plugin
