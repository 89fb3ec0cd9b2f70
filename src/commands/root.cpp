#include "commands/root.h"

#include <iostream>

#include "build_info.h"
#include "util/std_streams.h"

namespace drel::commands {

namespace {
std::string& LogFileValue() {
  static std::string value;
  return value;
}
}  // namespace

const std::string& LogFile() { return LogFileValue(); }

plugin::PluginDescriptor Descriptor() {
  plugin::PluginDescriptor d;
  d.name = "addon";
  d.description = "Add-on lifecycle management";
  d.version = build::kVersion;
  d.buildSHA = build::kBuildSHA;
  d.group = "Run";
  d.aliases = {"ad"};
  return d;
}

util::Result<std::unique_ptr<plugin::Plugin>> NewAddonPlugin(const Handlers& handlers) {
  auto p = plugin::NewPlugin(Descriptor());
  if (!p) return p;
  cli::Command& root = (*p)->Cmd();
  root.PersistentFlags().String("log-file", "", "", "Log file path").Bind(&LogFileValue());
  root.silenceUsage = true;
  (*p)->AddCommands(NewCommandGroups(handlers));
  return p;
}

int Main(int argc, char** argv) {
  util::RouteStdStreams();
  plugin::CheckRuntimeLogLevels(std::cerr);
  // Styling is decided once, at start.
  (void)plugin::ColorEnabled();
  auto p = NewAddonPlugin(DefaultHandlers());
  if (!p) {
    std::cerr << "Error: " << p.error().Text() << "\n";
    return util::FinishStdStreams(1);
  }
  cli::Args args(argv + 1, argv + argc);
  return util::FinishStdStreams((*p)->Execute(args) ? 0 : 1);
}

}  // namespace drel::commands
