#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "util/error.h"

namespace drel::plugin {

// Under which command path the host tool invoked the plugin, from
// TARN_CLI_INVOKED_GROUP, TARN_CLI_INVOKED_COMMAND and TARN_CLI_COMMAND_MAPPED_FROM.
class InvocationContext {
 public:
  InvocationContext(std::string group, std::string command, std::string sourcePath)
      : invokedGroup_(std::move(group)),
        invokedCommand_(std::move(command)),
        sourceCommandPath_(std::move(sourcePath)) {}
  std::string CLIInvocationString() const;
  const std::string& InvokedCommandName() const { return invokedCommand_; }
  const std::string& MappedSourceCommandPath() const { return sourceCommandPath_; }

 private:
  std::string invokedGroup_, invokedCommand_, sourceCommandPath_;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
// The process environment.
std::optional<std::string> GetEnv(const std::string& name);

// Absent when both the group and the command variable are empty or unset.
std::optional<InvocationContext> GetInvocationContext(const EnvLookup& env = GetEnv);

// Drops blank pieces and joins the rest with single spaces.
std::string buildInvocationString(const std::vector<std::string>& pieces);

// Colour is on when no variable turns it off and standard output is a terminal.
bool DecideColor(const EnvLookup& env, bool stdoutIsTerminal);
// The decision for this process, made on first use.
bool ColorEnabled();
// Overrides the decision (tests).
void SetColorEnabled(bool on);

std::string Bold(std::string_view s);
std::string Underline(std::string_view s);

// Walks down from root along the words of path; nullptr when a word matches nothing.
cli::Command* findSubCommandByHierarchy(cli::Command& root, std::string_view path);

// The usage text of a command in the host tool's layout.
std::string printHelp(cli::Command& cmd);
std::string printHelp(cli::Command& cmd, const std::optional<InvocationContext>& ic);

// Pieces of the layout, exposed for the documentation pages and tests.
std::string useLineEx(cli::Command& cmd, const std::optional<InvocationContext>& ic);
std::string commandPathEx(cli::Command& cmd, const std::optional<InvocationContext>& ic);
std::string aliasesWithMappedName(cli::Command& cmd, const std::optional<InvocationContext>& ic);

}  // namespace drel::plugin
