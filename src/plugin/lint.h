#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"
#include "util/error.h"

namespace drel::plugin {

// The built-in word list, a YAML document with the lists "nouns", "verbs",
// "global-flags" and "command-flags".
extern const char* const kMireloTerms;

struct CLITerms {
  std::vector<std::string> nouns;
  std::vector<std::string> verbs;
  std::vector<std::string> globalFlags;
  std::vector<std::string> commandFlags;
};

util::Result<CLITerms> ParseTerms(const std::string& yaml);

// Findings per command use text; a command's findings keep their order.
using Results = std::map<std::string, std::vector<std::string>>;

struct LinterConfig {
  CLITerms terms;
  cli::Command* lintCmd = nullptr;  // its parent is the tree under examination
};

class Linter {
 public:
  virtual ~Linter() = default;
  virtual void Init(const LinterConfig& config) = 0;
  virtual Results Execute() = 0;
};

// Checks the root's first use word and each direct subcommand's against the nouns and verbs.
class DRELTerms : public Linter {
 public:
  void Init(const LinterConfig& config) override;
  Results Execute() override;

 private:
  cli::Command* cmd_ = nullptr;
  std::set<std::string> nouns_, verbs_;
};

// Checks every flag name of the tree against the standard flags.
class DRELFlags : public Linter {
 public:
  void Init(const LinterConfig& config) override;
  Results Execute() override;

 private:
  void lintFlags(cli::Command& cmd);

  cli::Command* cmd_ = nullptr;
  std::set<std::string> cmdFlags_, globalFlags_;
  Results results_;
};

class CommandLintRunner {
 public:
  explicit CommandLintRunner(LinterConfig config) : config_(std::move(config)) {}
  // True when there are no findings.
  bool Run();
  // The findings as a table, then "---".
  void Output(std::ostream& out) const;

 private:
  Results results_;
  LinterConfig config_;
};

// Loads the word list; a YAML error is reported on err as "Unmarshal: ...".
util::Result<std::unique_ptr<CommandLintRunner>> NewCommandLinter(cli::Command& lintCmd,
                                                                  std::ostream& err,
                                                                  const char* terms = kMireloTerms);

}  // namespace drel::plugin
