/*
 * Finds the host tool's configuration file, decodes it and narrows it down to the cluster an
 * add-on command should use. GetActiveCluster drives the whole chain: path, file, YAML document,
 * ClientConfig, active contexts by type, one context, its cluster options. Nothing is cached, so
 * each call reads the file again.
 */
#include "config/client_config.h"

#include "config/yaml_decode.h"
#include "util/file.h"
#include "util/strings.h"

namespace drel::config {

// Returns a copy of the first context with that name; later duplicates are ignored.
util::Result<Context> ClientConfig::GetContext(std::string_view name) const {
  for (const auto& c : contexts) {
    if (c.name == name) return c;
  }
  return util::Failf("could not find context {}", util::GoQuote(name));
}

util::Result<Context> ClientConfig::GetActiveContext(std::string_view type) const {
  auto it = currentContext.find(std::string(type));
  // A type with an empty name is treated like a type that is not listed.
  if (it == currentContext.end() || it->second.empty()) {
    return util::Failf("no current context set for type {}", util::GoQuote(type));
  }
  return GetContext(it->second);
}

std::map<ContextType, Context> ClientConfig::GetAllActiveContextsMap() const {
  std::map<ContextType, Context> out;
  for (std::string_view type : kSupportedContextTypes) {
    // Errors are dropped: a type whose current name matches no context is left out, just like a
    // type with none set.
    if (auto ctx = GetActiveContext(type)) out.emplace(std::string(type), std::move(*ctx));
  }
  return out;
}

util::Result<std::string> LocalDir(const Env& env) {
  auto home = env.homeDir();
  if (!home) return util::Fail(util::Wrap(home.error(), "could not locate local tarn dir"));
  return util::JoinPath(*home, ".config/tarn");
}

util::Result<std::string> ClientConfigPath(const Env& env) {
  // Checked first, so a set variable works even when the home directory cannot be found.
  if (auto v = env.lookup("TARN_CONFIG")) return *v;
  auto dir = LocalDir(env);
  if (!dir) return dir;
  return util::JoinPath(*dir, "config.yaml");
}

util::Result<ClientConfig> ReadClientConfig(const Env& env) {
  auto path = ClientConfigPath(env);
  if (!path) return util::Fail(util::Wrap(path.error(), "failed getting client config path"));
  auto data = util::ReadFile(*path);
  if (!data) {
    // A missing file is a configuration with nothing in it yet; one that is
    // there but cannot be read (a directory, no permission) is the user's to
    // fix, and "no current context" would hide why.
    if (!util::PathExists(*path)) return ClientConfig{};
    return util::Fail(util::Wrap(data.error(), "failed to read client config file"));
  }
  if (data->empty()) return ClientConfig{};
  auto doc = ParseYAMLDocument(*data);
  if (!doc) {
    return util::Fail(util::Wrap(doc.error(), "failed to construct struct from config data"));
  }
  auto cfg = DecodeClientConfig(*doc);
  if (!cfg) return util::Fail(util::Wrap(cfg.error(), "failed to convert node to ClientConfig"));
  return cfg;
}

util::Result<std::map<ContextType, Context>> GetAllActiveContextsMap(const Env& env) {
  auto cfg = ReadClientConfig(env);
  if (!cfg) return util::Fail(cfg.error());
  return cfg->GetAllActiveContextsMap();
}

util::Result<Context> GetActiveContext(const Env& env) {
  auto active = GetAllActiveContextsMap(env);
  if (!active) return util::Fail(active.error());
  // Follows the order of kSupportedContextTypes, which sets the preference, not the map's
  // alphabetical order.
  for (std::string_view type : kSupportedContextTypes) {
    auto it = active->find(std::string(type));
    if (it != active->end()) return std::move(it->second);
  }
  // Main compares this text exactly to choose its hint, so rewording or wrapping it would lose
  // that hint.
  return util::Failf("no current context set");
}

util::Result<ActiveCluster> ClusterOf(const Context& context) {
  if (!context.clusterOpts) {
    return util::Failf("active context {} has no cluster options (clusterOpts)",
                       util::GoQuote(context.name));
  }
  // Filled by position, and all three are strings: swapping two would still compile.
  return ActiveCluster{context.name, context.clusterOpts->path, context.clusterOpts->context};
}

util::Result<ActiveCluster> GetActiveCluster(const Env& env) {
  auto ctx = GetActiveContext(env);
  if (!ctx) return util::Fail(ctx.error());
  return ClusterOf(*ctx);
}

}  // namespace drel::config
