#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace drel::plugin {

// Where the host tool mounts one of the plugin's commands. Paths are
// space-separated command paths; an empty source path is the plugin's root.
struct CommandMapEntry {
  std::string sourceCommandPath;
  std::string destinationCommandPath;
  std::string overrides;
  std::string description;
  std::vector<std::string> aliases;
};

using CmdGroup = std::string;
using PluginCompletionType = int;
using Hook = std::function<util::Status()>;

// The plugin's identity, printed by the info command.
struct PluginDescriptor {
  std::string name;
  std::string description;
  std::string version;
  std::string buildSHA;
  std::string digest;
  CmdGroup group;
  std::string docURL;
  bool hidden = false;
  PluginCompletionType completionType = 0;
  std::vector<std::string> completionArgs;
  std::string completionCommand;
  std::vector<std::string> aliases;
  Hook postInstallHook;  // never serialised
  std::map<std::string, bool> defaultFeatureFlags;
  std::vector<CommandMapEntry> commandMap;
};

// The descriptor's JSON form, keys in declared order, empty optional keys left out.
util::Json DescriptorJSON(const PluginDescriptor& d);

// A version with the required "v": vMAJOR, vMAJOR.MINOR or vMAJOR.MINOR.PATCH,
// the last optionally followed by "-prerelease" and "+build".
bool IsValidSemver(std::string_view v);

// Checks the descriptor; every failure is reported, joined by "; ".
util::Status ValidatePlugin(const PluginDescriptor& d);

// Gives an absent post-install hook one that does nothing.
void ApplyDefaultConfig(PluginDescriptor& d);

}  // namespace drel::plugin
