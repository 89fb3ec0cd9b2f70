/*
 * Builds the "completion" command, with one subcommand per supported shell, and attaches it to a
 * plugin's root command. Each entry of the shell table supplies a name, loading instructions and a
 * script generator; newShellCmd turns these into a command that prints the script when run.
 * addCompletionCommands is the step that changes the root, and it also adds the completion
 * protocol's command when the arguments ask for it.
 */
#include "cli/completion.h"

#include "plugin/plugin.h"

namespace drel::plugin {

using cli::Args;
using cli::Command;
using util::Status;

namespace {

using ScriptFunc = std::string (*)(const std::string&, bool);

// Each "%s" in howToLoad stands for the program name; no other placeholder is replaced. The name
// becomes the subcommand's name, so it has to match the one spelled out in the instructions.
struct Shell {
  const char* name;
  const char* howToLoad;
  ScriptFunc script;
};

std::unique_ptr<Command> newShellCmd(Plugin& p, const Shell& shell) {
  std::string name = shell.name;
  std::string program = p.ProgramName();
  std::string howTo = shell.howToLoad;
  for (size_t at = howTo.find("%s"); at != std::string::npos; at = howTo.find("%s", at)) {
    howTo.replace(at, 2, program);
    // Skipping past the inserted name keeps the search from looking inside it, so the loop ends
    // even if the name itself contains "%s".
    at += program.size();
  }
  auto c = std::make_unique<Command>(name, "Generate the autocompletion script for " + name,
                                     "Generate the autocompletion script for " + program +
                                         " for the " + name + " shell.\n\n" + howTo);
  c->args = cli::ExactArgs(0);
  c->validArgsFunction = cli::NoFileCompletions;
  // The flag is bound to a raw pointer, so the run closure shares ownership to keep the bool alive
  // as long as the closure exists. Its value is read when the command runs, not when it is built.
  auto noDescriptions = std::make_shared<bool>(false);
  cli::Flag& flag = c->Flags().Bool("no-descriptions", "", "disable completion descriptions");
  flag.Bind(noDescriptions.get());
  // The framework's own flag, not part of the plugin's vocabulary.
  flag.Annotations()["no-lint"] = {"true"};
  ScriptFunc script = shell.script;
  c->run = [program, script, noDescriptions](Command& cmd, const Args&) -> Status {
    cmd.OutOrStdout() << script(program, !*noDescriptions);
    return {};
  };
  return c;
}

}  // namespace

std::unique_ptr<Command> newCompletionCmd(Plugin& p) {
  static const Shell kShells[] = {
      {"bash",
       "To load completions in your current shell session (needs the bash-completion package "
       "for the best results):\n\n  source <(%s completion bash)\n\nTo load completions for "
       "every new session, run once:\n\n  %s completion bash > "
       "~/.local/share/bash-completion/completions/%s\n",
       cli::BashCompletionScript},
      {"zsh",
       "To load completions in your current shell session:\n\n  source <(%s completion "
       "zsh)\n\nTo load completions for every new session, write the script as _%s into a "
       "directory of $fpath (compinit must be enabled), then start a new shell.\n",
       cli::ZshCompletionScript},
      {"fish",
       "To load completions in your current shell session:\n\n  %s completion fish | "
       "source\n\nTo load completions for every new session, run once:\n\n  %s completion fish "
       "> ~/.config/fish/completions/%s.fish\n",
       cli::FishCompletionScript},
      {"powershell",
       "To load completions in your current shell session:\n\n  %s completion powershell | "
       "Out-String | Invoke-Expression\n\nTo load completions for every new session, add the "
       "output of the above command to your powershell profile.\n",
       cli::PowerShellCompletionScript},
  };
  auto c = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      "Generate the autocompletion script for " + p.ProgramName() +
          " for the specified shell.\nSee each sub-command's help for details on how to use the "
          "generated script.\n");
  c->hidden = true;
  for (const auto& shell : kShells) c->AddCommand(newShellCmd(p, shell));
  return c;
}

void addCompletionCommands(Plugin& p, const Args& args) {
  Command& root = p.Cmd();
  bool present = false;
  // A "completion" command that the plugin already defines is kept, and the generated one is then
  // not added.
  for (Command* c : root.Commands()) present = present || c->Name() == "completion";
  if (!present) root.AddCommand(newCompletionCmd(p));
  // The protocol's commands exist only for the run that asks for completions.
  if (!args.empty() &&
      (args[0] == cli::kCompleteCmdName || args[0] == cli::kCompleteNoDescCmdName)) {
    // The argument is true for the plain protocol name and false for its no-description variant.
    // Only the first argument is examined, so the protocol name must lead.
    root.AddCommand(cli::NewCompleteCmd(args[0] == cli::kCompleteCmdName));
  }
}

}  // namespace drel::plugin
