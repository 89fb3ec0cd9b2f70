/*
 * Turns an output format, a row count, an error text or the host configuration into one advisory
 * line. The warning and the empty-table note write to the stream they are given, while the hint
 * builders return text and leave printing to the caller. Those builders look at the configuration
 * when called, so they describe the files as they are then. A handler's own line waits in one
 * process-wide slot between SetNextStep and TakeNextStep.
 */
#include "commands/hints.h"

#include <utility>
#include <vector>

#include "kube/kubeconfig.h"
#include "output/output.h"
#include "util/file.h"
#include "util/strings.h"

namespace drel::commands {

void WarnUnknownListFormat(std::ostream& err, const std::string& output) {
  if (output.empty() || output == output::kTableOutputType ||
      output == output::kListTableOutputType || output == output::kJSONOutputType ||
      output == output::kYAMLOutputType) {
    return;
  }
  err << "Warning: unknown output format " << util::GoQuote(output)
      << ", printing a table (formats: " << kListFormats << ")\n";
}

void NoteNoRows(std::ostream& err, const std::string& output, std::size_t shown,
                const std::string& line) {
  // Same format test as renderItems in render.cpp: an unknown format prints a table, so it gets
  // the note too.
  if (shown != 0 || output == output::kJSONOutputType || output == output::kYAMLOutputType) return;
  err << line << "\n";
}

std::string ContextNamespace(const config::ActiveCluster& cluster) {
  // With no path from the active context, the default kubeconfig loading rules decide what is
  // read.
  auto cfg = cluster.kubeconfig.empty() ? kube::LoadingRules::Default().Load()
                                        : kube::LoadKubeconfigFile(cluster.kubeconfig);
  if (!cfg) return "";
  auto ctx = cfg->Context(cluster.kubeContext);
  if (!ctx) return "";
  return ctx->namespace_.empty() ? "default" : ctx->namespace_;
}

namespace {
constexpr const char* kSee = "see \"Pointing it at a cluster\" in README.md";

// A function-local static is built on first use, so callers do not depend on initialisation order
// across files.
std::string& nextStep() {
  static std::string line;
  return line;
}
}  // namespace

void SetNextStep(std::string line) { nextStep() = std::move(line); }

// The exchange leaves the slot empty, so a second call returns "" unless a new line was set; a
// plain move would leave its content unspecified.
std::string TakeNextStep() { return std::exchange(nextStep(), std::string()); }

std::string NoContextHint(const config::Env& env) {
  auto path = config::ClientConfigPath(env);
  if (!path)
    return fmt::format("The host tool's configuration file cannot be located ({}); {}.",
                       path.error().Text(), kSee);
  if (path->empty()) {
    return fmt::format(
        "TARN_CONFIG is set but empty, so no host tool configuration file was read; {}.", kSee);
  }
  if (!util::PathExists(*path)) {
    return fmt::format(
        "The cluster comes from the active context of the host tool's configuration file {}, "
        "which does not exist (KUBECONFIG alone is not enough); {}.",
        util::GoQuote(*path), kSee);
  }
  // Reached by elimination, without checking the contexts: call this only once the active context
  // lookup has failed.
  return fmt::format(
      "Read the host tool's configuration file {}: it has no current context that names a "
      "context of its list; {}.",
      util::GoQuote(*path), kSee);
}

std::string ConfigurationHint(const std::string& errorText, const config::Env& env) {
  constexpr std::string_view kHostSyntax = "failed to construct struct from config data";
  // Only the first occurrence is tested, by the text before it: "x: failed to construct..."
  // matches, "getClientConfigNodeNoLock: failed to construct..." does not.
  if (size_t at = errorText.find(kHostSyntax);
      at != std::string::npos &&
      !std::string_view(errorText).substr(0, at).ends_with("getClientConfigNodeNoLock: ")) {
    auto path = config::ClientConfigPath(env);
    if (path && !path->empty()) {
      return fmt::format(
          "The host tool's configuration file {} is not valid YAML at the line "
          "named; {}.",
          util::GoQuote(*path), kSee);
    }
  }
  // The phrase must end the error text. Context name and file path are each left out when they
  // cannot be determined.
  if (errorText.ends_with("error while getting current management cluster context")) {
    auto path = config::ClientConfigPath(env);
    auto active = config::GetActiveContext(env);
    return fmt::format(
        "The active context{} of the host tool's configuration file{} names no kubeconfig file: "
        "add its path as clusterOpts.path (and the kubeconfig context to use as "
        "clusterOpts.context); {}.",
        active ? " " + util::GoQuote(active->name) : "",
        path && !path->empty() ? " " + util::GoQuote(*path) : "", kSee);
  }
  if (errorText.find("unable to find cluster name from kubeconfig file: ") == std::string::npos) {
    return "";
  }
  auto cluster = config::GetActiveCluster(env);
  if (!cluster) return "";
  auto cfg = kube::LoadKubeconfigFile(cluster->kubeconfig);
  if (!cfg) return "";
  std::vector<std::string> names;
  for (const auto& [name, ctx] : cfg->contexts) names.push_back(util::GoQuote(name));
  std::string known =
      names.empty() ? "it has no contexts" : "its contexts: " + util::Join(names, ", ");
  std::string file = util::GoQuote(cluster->kubeconfig);
  // A context named by the active context wins over the kubeconfig's own current-context.
  std::string wanted = cluster->kubeContext.empty() ? cfg->currentContext : cluster->kubeContext;
  if (wanted.empty()) {
    return fmt::format(
        "The kubeconfig file {} sets no current-context and the active context names none "
        "(clusterOpts.context; {}).",
        file, known);
  }
  if (!cfg->contexts.contains(wanted)) {
    return fmt::format("context {} does not exist in the kubeconfig file {} ({}).",
                       util::GoQuote(wanted), file, known);
  }
  // The context was set and found, so what remains is its cluster name.
  return fmt::format("context {} of the kubeconfig file {} names no cluster.",
                     util::GoQuote(wanted), file);
}

}  // namespace drel::commands
