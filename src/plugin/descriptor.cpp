/*
 * Converts a plugin descriptor to JSON, validates it and fills in its default hook. ValidatePlugin
 * relies on IsValidSemver for the version and gathers its findings into a single error, while
 * DescriptorJSON writes whatever it is given without checking it. ApplyDefaultConfig is the one
 * function here that modifies the descriptor.
 */
#include "plugin/descriptor.h"

#include "util/strings.h"

namespace drel::plugin {

using util::Json;

// Several keys differ from the field names, for instance completionCmd for completionCommand, so
// renaming a field must not rename its key. The keys assigned without a condition appear even when
// their value is empty or zero.
util::Json DescriptorJSON(const PluginDescriptor& d) {
  Json j = Json::object();
  j["name"] = d.name;
  j["description"] = d.description;
  j["version"] = d.version;
  j["buildSHA"] = d.buildSHA;
  j["digest"] = d.digest;
  j["group"] = d.group;
  j["docURL"] = d.docURL;
  if (d.hidden) j["hidden"] = true;
  j["completionType"] = d.completionType;
  if (!d.completionArgs.empty()) j["completionArgs"] = d.completionArgs;
  if (!d.completionCommand.empty()) j["completionCmd"] = d.completionCommand;
  if (!d.aliases.empty()) j["aliases"] = d.aliases;
  if (!d.defaultFeatureFlags.empty()) {
    Json flags = Json::object();
    for (const auto& [k, v] : d.defaultFeatureFlags) flags[k] = v;
    j["defaultFeatureFlags"] = flags;
  }
  if (!d.commandMap.empty()) {
    Json entries = Json::array();
    for (const auto& e : d.commandMap) {
      Json je = Json::object();
      je["srcPath"] = e.sourceCommandPath;
      je["dstPath"] = e.destinationCommandPath;
      je["overrides"] = e.overrides;
      je["description"] = e.description;
      if (!e.aliases.empty()) je["aliases"] = e.aliases;
      entries.push_back(std::move(je));
    }
    j["commandMap"] = std::move(entries);
  }
  return j;
}

namespace {

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal number without leading zeros.
bool IsNumber(std::string_view s) { return IsDigits(s) && (s.size() == 1 || s[0] != '0'); }

// Dot-separated identifiers of alphanumerics and hyphens; numeric ones of a
// pre-release carry no leading zeros.
bool IsIdentifiers(std::string_view s, bool prerelease) {
  for (const auto& id : util::Split(s, ".")) {
    if (id.empty()) return false;
    for (char c : id) {
      bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    // With prerelease set, "01" is rejected but "0a" passes, since it is not purely numeric. Build
    // identifiers may be "01".
    if (prerelease && IsDigits(id) && !IsNumber(id)) return false;
  }
  return true;
}

}  // namespace

bool IsValidSemver(std::string_view v) {
  if (!v.starts_with("v")) return false;
  v.remove_prefix(1);
  bool suffix = false;
  // The build part is cut off before the search for "-", because it may contain hyphens itself:
  // "v1.2.3+a-b" leaves "1.2.3" with no pre-release.
  if (auto p = v.find('+'); p != std::string_view::npos) {
    if (!IsIdentifiers(v.substr(p + 1), false)) return false;
    v = v.substr(0, p);
    suffix = true;
  }
  if (auto p = v.find('-'); p != std::string_view::npos) {
    if (!IsIdentifiers(v.substr(p + 1), true)) return false;
    v = v.substr(0, p);
    suffix = true;
  }
  auto parts = util::Split(v, ".");
  // Short forms are accepted only without a suffix: "v1.2" passes, "v1.2-rc" does not.
  if (parts.size() > 3 || (suffix && parts.size() != 3)) return false;
  for (const auto& part : parts) {
    if (!IsNumber(part)) return false;
  }
  return true;
}

util::Status ValidatePlugin(const PluginDescriptor& d) {
  // This name bypasses all the checks below.
  if (d.name == "builder") return {};
  std::vector<std::string> errs;
  std::string name = util::GoQuote(d.name);
  if (d.name.empty()) errs.push_back("plugin name cannot be empty");
  if (d.version.empty()) errs.push_back("plugin " + name + ": version cannot be empty");
  // An empty version also fails this test, so it yields two messages. The literal "dev" is exempt.
  if (d.version != "dev" && !IsValidSemver(d.version)) {
    errs.push_back("plugin " + name + ": version " + util::GoQuote(d.version) +
                   " is not a valid semantic version");
  }
  if (d.description.empty()) errs.push_back("plugin " + name + ": description cannot be empty");
  if (d.group.empty()) errs.push_back("plugin " + name + ": group cannot be empty");
  if (errs.empty()) return {};
  return util::Fail(util::Error(util::Join(errs, "; ")));
}

void ApplyDefaultConfig(PluginDescriptor& d) {
  // Calling an empty std::function throws, so after this step the hook can be invoked without a
  // test. A hook that is already set is kept.
  if (!d.postInstallHook) d.postInstallHook = [] { return util::Status{}; };
}

}  // namespace drel::plugin
