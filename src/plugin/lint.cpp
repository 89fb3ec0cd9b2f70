/*
 * Checks a plugin's commands and flags against a vocabulary given as YAML. The lint command parses
 * the terms, and a runner then passes them to two linters, one for command words and one for
 * flags, and merges their findings by the command's use text. Both linters start from the parent
 * of the lint command, so that command must be attached to the tree before they are initialised.
 * An empty result map means success; otherwise the findings are printed as a table and the command
 * fails.
 */
#include "plugin/lint.h"

#include "output/output.h"
#include "plugin/plugin.h"
#include "util/strings.h"
#include "util/yaml.h"

namespace drel::plugin {

using cli::Command;

util::Result<CLITerms> ParseTerms(const std::string& yaml) {
  auto doc = util::YAMLToJSON(yaml);
  if (!doc) return util::Fail(doc.error());
  std::vector<std::string> lists[4];
  // Lists are paired with keys by index, so this order and that of the CLITerms initialiser below
  // must change together.
  const char* keys[4] = {"nouns", "verbs", "global-flags", "command-flags"};
  for (int i = 0; i < 4; ++i) {
    auto it = doc->is_object() ? doc->find(keys[i]) : doc->end();
    // A missing or null key gives an empty list, as does a document that is not a mapping. A value
    // of the wrong type is an error.
    if (!doc->is_object() || it == doc->end() || it->is_null()) continue;
    if (!it->is_array()) return util::Failf("yaml: {} must be a list of strings", keys[i]);
    for (const auto& item : *it) {
      if (!item.is_string()) return util::Failf("yaml: {} must be a list of strings", keys[i]);
      lists[i].push_back(item.get<std::string>());
    }
  }
  return CLITerms{lists[0], lists[1], lists[2], lists[3]};
}

namespace {
// A use text such as "image NAME" gives "image"; a blank one gives an empty string.
std::string FirstWord(const std::string& use) {
  auto words = util::Fields(use);
  return words.empty() ? "" : words[0];
}
}  // namespace

void DRELTerms::Init(const LinterConfig& config) {
  cmd_ = config.lintCmd->Parent();
  nouns_ = {config.terms.nouns.begin(), config.terms.nouns.end()};
  verbs_ = {config.terms.verbs.begin(), config.terms.verbs.end()};
}

Results DRELTerms::Execute() {
  Results results;
  if (cmd_ == nullptr || cmd_->annotations.contains("no-lint")) return results;
  std::vector<std::string>& findings = results[cmd_->use];
  std::string top = FirstWord(cmd_->use);
  // The top-level word must be a noun, whereas a direct subcommand may be a noun or a verb. Deeper
  // levels are not examined here.
  if (!nouns_.contains(top)) {
    findings.push_back("unknown top-level term " + top + ", expected standard noun");
  }
  for (Command* sub : cmd_->Commands()) {
    std::string word = FirstWord(sub->use);
    if (word == "lint" || word == "help") continue;
    if (!nouns_.contains(word) && !verbs_.contains(word)) {
      findings.push_back("unknown subcommand term " + word + ", expected standard term");
    }
  }
  // The lookup above created an entry even without findings. It has to go, because the runner
  // takes any entry in the results as a failure.
  if (findings.empty()) results.erase(cmd_->use);
  return results;
}

void DRELFlags::Init(const LinterConfig& config) {
  cmd_ = config.lintCmd->Parent();
  cmdFlags_ = {config.terms.commandFlags.begin(), config.terms.commandFlags.end()};
  globalFlags_ = {config.terms.globalFlags.begin(), config.terms.globalFlags.end()};
}

void DRELFlags::lintFlags(Command& cmd) {
  if (cmd.use == "lint") return;
  for (const auto& f : cmd.Flags().InOrder()) {
    // A flag that is also persistent is left to the second loop, so it is judged once, against the
    // global vocabulary.
    if (cmd.PersistentFlags().Lookup(f->Name()) != nullptr) continue;
    if (f->Annotations().contains("no-lint") || cmdFlags_.contains(f->Name())) continue;
    results_[cmd.use].push_back("unexpected flag " + f->Name() + ", expected standard flag");
  }
  for (const auto& f : cmd.PersistentFlags().InOrder()) {
    if (globalFlags_.contains(f->Name())) continue;
    results_[cmd.use].push_back("unexpected global flag " + f->Name() + ", expected standard flag");
  }
}

Results DRELFlags::Execute() {
  // Findings are kept in a member that lintFlags appends to, so clearing it lets Execute be
  // repeated without duplicates.
  results_.clear();
  if (cmd_ == nullptr) return results_;
  lintFlags(*cmd_);
  // Walk the tree below the root; a command is examined when it has flags of its own.
  std::vector<Command*> stack(cmd_->Commands().rbegin(), cmd_->Commands().rend());
  while (!stack.empty()) {
    Command* c = stack.back();
    stack.pop_back();
    // Skipping here also leaves out everything below this command, since its children are never
    // pushed.
    if (c->use == "lint") continue;
    if (!c->Flags().Empty() || !c->PersistentFlags().Empty()) lintFlags(*c);
    // Children are pushed in reverse so that they pop in their declared order: for a and b, a and
    // its whole subtree come before b.
    stack.insert(stack.end(), c->Commands().rbegin(), c->Commands().rend());
  }
  return results_;
}

bool CommandLintRunner::Run() {
  std::vector<std::unique_ptr<Linter>> linters;
  linters.push_back(std::make_unique<DRELTerms>());
  linters.push_back(std::make_unique<DRELFlags>());
  for (auto& l : linters) {
    l->Init(config_);
    for (auto& [use, findings] : l->Execute()) {
      // Both linters may report on the same command, so their findings are appended. The map is
      // not cleared, so each check needs a fresh runner, as the lint command creates.
      auto& all = results_[use];
      all.insert(all.end(), findings.begin(), findings.end());
    }
  }
  return results_.empty();
}

void CommandLintRunner::Output(std::ostream& out) const {
  auto table = output::NewOutputWriter(out, output::kTableOutputType, {"command", "lint"});
  for (const auto& [use, findings] : results_) {
    for (const auto& f : findings) table->AddRow({use, f});
  }
  table->Render();
  out << "---\n";
}

util::Result<std::unique_ptr<CommandLintRunner>> NewCommandLinter(Command& lintCmd,
                                                                  std::ostream& err,
                                                                  const char* terms) {
  auto parsed = ParseTerms(terms);
  if (!parsed) {
    err << "Unmarshal: " << parsed.error().Text();
    return util::Fail(parsed.error());
  }
  // The config keeps a pointer to the lint command, which must therefore outlive the runner.
  LinterConfig config{std::move(*parsed), &lintCmd};
  return std::make_unique<CommandLintRunner>(std::move(config));
}

std::unique_ptr<Command> newLintCmd(Plugin&) {
  auto c = std::make_unique<Command>(
      "lint", "Lint the command and flag structure",
      "Lint this command's full flag and cmd tree. The cmd or flag will be skipped when annotated "
      "with 'no-lint'");
  c->hidden = true;
  c->silenceUsage = true;
  c->run = [](Command& cmd, const cli::Args&) -> util::Status {
    auto runner = NewCommandLinter(cmd, cmd.ErrOrStderr());
    if (!runner) return util::Fail(runner.error());
    // Findings go to standard output, while the returned failure makes the run itself
    // unsuccessful.
    if ((*runner)->Run()) return {};
    (*runner)->Output(cmd.OutOrStdout());
    return util::Failf("linting of the command structure failed");
  };
  return c;
}

}  // namespace drel::plugin
