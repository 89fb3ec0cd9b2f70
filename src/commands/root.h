#pragma once

#include <memory>
#include <vector>

#include "cli/command.h"
#include "commands/completion.h"
#include "commands/options.h"
#include "plugin/help.h"
#include "plugin/plugin.h"
#include "util/error.h"

namespace drel::commands {

// The descriptor of the addon plugin, version and revision stamped at build time.
plugin::PluginDescriptor Descriptor();

// The five command groups with their leaves, in the order they are added.
std::vector<std::unique_ptr<cli::Command>> NewCommandGroups(const Handlers& handlers);

// The executable's name, as the completion scripts call it.
inline constexpr const char* kProgramName = "tarn-addon";

// The plugin with --log-file, silence-usage, the command groups and their
// completions (names from the cluster through names; empty: DefaultNameLookup()).
util::Result<std::unique_ptr<plugin::Plugin>> NewAddonPlugin(const Handlers& handlers,
                                                             NameLookup names = nullptr);

// Whether long waits show a status line on standard error: only on a
// terminal, and not when TERM is "dumb".
bool StatusLineWanted(const plugin::EnvLookup& env, bool stderrIsTerminal);

// The program: runs the command line and returns the exit status.
int Main(int argc, char** argv);

}  // namespace drel::commands
