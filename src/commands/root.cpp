#include "commands/root.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "build_info.h"
#include "commands/completion.h"
#include "commands/hints.h"
#include "kube/progress.h"
#include "util/std_streams.h"
#include "util/strings.h"

namespace drel::commands {

namespace {
std::string& LogFileValue() {
  static std::string value;
  return value;
}
}  // namespace

const std::string& LogFile() { return LogFileValue(); }

bool StatusLineWanted(const plugin::EnvLookup& env, bool stderrIsTerminal) {
  return stderrIsTerminal && !util::EqualFold(env("TERM").value_or(""), "dumb");
}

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
  // Long waits show a status line when standard error is a terminal that
  // can move its cursor; anywhere else the output stays exactly as it is.
  // (NO_COLOR is about colour: the line has none.)
  if (StatusLineWanted(plugin::GetEnv, ::isatty(STDERR_FILENO) == 1)) {
    kube::SetWaitProgress(kube::NewTerminalStatusLine(std::cerr));
    kube::EraseStatusLineOnInterrupt(STDERR_FILENO);
  }
  auto p = NewAddonPlugin(DefaultHandlers());
  if (!p) {
    std::cerr << "Error: " << p.error().Text() << "\n";
    return util::FinishStdStreams(1);
  }
  cli::Args args(argv + 1, argv + argc);
  util::Status st = (*p)->Execute(args);
  if (!st && st.error().Text() == "no current context set") {
    // The error alone leaves a newcomer nowhere to go.
    std::cerr << NoContextHint(config::Env::Process()) << "\n";
  } else if (!st) {
    std::string hint = TakeNextStep();
    if (hint.empty()) hint = ConfigurationHint(st.error().Text(), config::Env::Process());
    if (!hint.empty()) std::cerr << hint << "\n";
  }
  int status = util::FinishStdStreams(st ? 0 : 1);
  if (NameLookupAbandoned()) {
    // A completion lookup still runs on its own thread: leave without
    // tearing down what it uses.
    std::_Exit(status);
  }
  return status;
}

}  // namespace drel::commands
