#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "plugin/descriptor.h"
#include "plugin/help.h"
#include "util/error.h"

namespace drel::plugin {

// The version of this plugin runtime library, printed by info.
inline constexpr const char* kPluginRuntimeVersion = "v1.0.0";

// A plugin of the host tool: the root command built from a descriptor, with
// the hidden built-in commands and the persistent --verbose flag.
class Plugin {
 public:
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  cli::Command& Cmd() { return *cmd_; }
  PluginDescriptor& Descriptor() { return descriptor_; }
  // The --verbose value.
  int32_t Verbose() const { return verbose_; }
  // The executable's name as users type it, used by the completion scripts;
  // the descriptor's name unless set.
  const std::string& ProgramName() const { return programName_; }
  void SetProgramName(std::string name) { programName_ = std::move(name); }

  void AddCommands(std::vector<std::unique_ptr<cli::Command>> commands);
  // Copies the "target" annotation down the tree, adds the completion
  // commands, then runs the command line.
  util::Status Execute(const cli::Args& args);

 private:
  friend util::Result<std::unique_ptr<Plugin>> NewPlugin(PluginDescriptor descriptor);
  explicit Plugin(PluginDescriptor descriptor)
      : descriptor_(std::move(descriptor)), programName_(descriptor_.name) {}

  PluginDescriptor descriptor_;
  std::string programName_;
  std::unique_ptr<cli::Command> cmd_;
  int32_t verbose_ = 0;
};

util::Result<std::unique_ptr<Plugin>> NewPlugin(PluginDescriptor descriptor);

// The name the host tool shows for the root: the destination of the last
// command-map entry whose source is the root, else the plugin name.
std::string getPluginInvokedAs(const PluginDescriptor& d);

// Builds the root command (without the commands NewPlugin adds).
std::unique_ptr<cli::Command> newRootCmd(Plugin& p);

// Gives every command without a "target" annotation its parent's.
void propagateTargetAnnotation(cli::Command& root);

// The hidden built-ins.
std::unique_ptr<cli::Command> newDescribeCmd(Plugin& p);
std::unique_ptr<cli::Command> newVersionCmd(Plugin& p);
std::unique_ptr<cli::Command> newInfoCmd(Plugin& p);
std::unique_ptr<cli::Command> newPostInstallCmd(Plugin& p);
std::unique_ptr<cli::Command> newGenerateDocsCmd(Plugin& p);
std::unique_ptr<cli::Command> newLintCmd(Plugin& p);
// The hidden `completion` command with one subcommand per shell.
std::unique_ptr<cli::Command> newCompletionCmd(Plugin& p);
// Adds the hidden `completion` command (once) and, when args ask for
// completions, the protocol's `__complete` / `__completeNoDesc` command.
void addCompletionCommands(Plugin& p, const cli::Args& args);

// The info record: the descriptor followed by pluginRuntimeVersion and binaryArch.
util::Json PluginInfoJSON(const PluginDescriptor& d);

// Fills the aliases and description of command-map entries from the commands
// they name.
void completeCommandMap(Plugin& p);

// Writes the documentation pages of the tree as the host tool presents it.
util::Status generateDocs(Plugin& p, std::string dir);

// The level variables of the runtime's own loggers. A value that is not an
// unsigned 32-bit decimal is reported on err and the default 3 is used.
struct RuntimeLogLevels {
  uint32_t tarn = 3;
  uint32_t mirelo = 3;
};
RuntimeLogLevels CheckRuntimeLogLevels(std::ostream& err, const EnvLookup& env = GetEnv);

}  // namespace drel::plugin
