#include "commands/hints.h"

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
  if (shown != 0 || output == output::kJSONOutputType || output == output::kYAMLOutputType) return;
  err << line << "\n";
}

std::string ContextNamespace(const config::ActiveCluster& cluster) {
  auto cfg = cluster.kubeconfig.empty() ? kube::LoadingRules::Default().Load()
                                        : kube::LoadKubeconfigFile(cluster.kubeconfig);
  if (!cfg) return "";
  auto ctx = cfg->Context(cluster.kubeContext);
  if (!ctx) return "";
  return ctx->namespace_.empty() ? "default" : ctx->namespace_;
}

std::string NoContextHint(const config::Env& env) {
  constexpr const char* kSee = "see \"Pointing it at a cluster\" in README.md";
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
  return fmt::format(
      "Read the host tool's configuration file {}: it has no current context that names a "
      "context of its list; {}.",
      util::GoQuote(*path), kSee);
}

}  // namespace drel::commands
