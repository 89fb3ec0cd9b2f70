#pragma once

#include <memory>
#include <vector>

#include "cli/command.h"
#include "commands/options.h"
#include "plugin/plugin.h"
#include "util/error.h"

namespace drel::commands {

// The descriptor of the addon plugin, version and revision stamped at build time.
plugin::PluginDescriptor Descriptor();

// The five command groups with their leaves, in the order they are added.
std::vector<std::unique_ptr<cli::Command>> NewCommandGroups(const Handlers& handlers);

// The plugin with --log-file, silence-usage and the command groups.
util::Result<std::unique_ptr<plugin::Plugin>> NewAddonPlugin(const Handlers& handlers);

// The program: runs the command line and returns the exit status.
int Main(int argc, char** argv);

}  // namespace drel::commands
