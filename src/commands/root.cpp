#include "commands/root.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "build_info.h"
#include "commands/completion.h"
#include "kube/progress.h"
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

util::Result<std::unique_ptr<plugin::Plugin>> NewAddonPlugin(const Handlers& handlers,
                                                             NameLookup names) {
  auto p = plugin::NewPlugin(Descriptor());
  if (!p) return p;
  (*p)->SetProgramName(kProgramName);
  cli::Command& root = (*p)->Cmd();
  root.PersistentFlags().String("log-file", "", "", "Log file path").Bind(&LogFileValue());
  root.silenceUsage = true;
  (*p)->AddCommands(NewCommandGroups(handlers));
  RegisterCompletions(root, names ? std::move(names) : DefaultNameLookup());
  return p;
}

int Main(int argc, char** argv) {
  util::RouteStdStreams();
  plugin::CheckRuntimeLogLevels(std::cerr);
  // Styling is decided once, at start.
  (void)plugin::ColorEnabled();
  // Long waits show a status line, under the same rules, when standard error
  // is a terminal; anywhere else the output stays exactly as it is.
  if (plugin::DecideColor(plugin::GetEnv, ::isatty(STDERR_FILENO) == 1)) {
    kube::SetWaitProgress(kube::NewTerminalStatusLine(std::cerr));
  }
  auto p = NewAddonPlugin(DefaultHandlers());
  if (!p) {
    std::cerr << "Error: " << p.error().Text() << "\n";
    return util::FinishStdStreams(1);
  }
  cli::Args args(argv + 1, argv + argc);
  int status = util::FinishStdStreams((*p)->Execute(args) ? 0 : 1);
  if (NameLookupAbandoned()) {
    // A completion lookup still runs on its own thread: leave without
    // tearing down what it uses.
    std::_Exit(status);
  }
  return status;
}

}  // namespace drel::commands
