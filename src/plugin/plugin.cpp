/*
 * Builds a plugin's command tree from its descriptor, runs command lines on it and writes its
 * documentation pages. NewPlugin completes and validates the descriptor, creates the Plugin and
 * hangs the built-in commands on its root; AddCommands then mounts further commands, which must be
 * there before Execute runs. The built-ins keep a reference to the Plugin and read its descriptor
 * when they run, so they see later changes to it. Both info and generate-docs work from the
 * descriptor's command map, which ties a command path of the plugin to a path in the host's tree.
 */
#include "plugin/plugin.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "build_info.h"
#include "cli/completion.h"
#include "cli/markdown.h"
#include "util/file.h"
#include "util/json.h"
#include "util/strings.h"

namespace drel::plugin {

using cli::Args;
using cli::Command;
using util::Status;

std::string getPluginInvokedAs(const PluginDescriptor& d) {
  std::string name = d.name;
  for (const auto& e : d.commandMap) {
    if (e.sourceCommandPath.empty()) name = e.destinationCommandPath;
  }
  return name;
}

// The command callbacks capture p by reference, so p must outlive the returned tree and keep its
// address. Plugin meets this by owning the tree and by being non-copyable.
std::unique_ptr<Command> newRootCmd(Plugin& p) {
  const PluginDescriptor& d = p.Descriptor();
  auto root = std::make_unique<Command>(d.name, d.description);
  root->aliases = d.aliases;
  root->annotations[cli::kAnnotationDisplayName] = getPluginInvokedAs(d);
  root->disableAutoGenTag = true;
  root->SetUsageFunc([](Command& c) { return printHelp(c); });
  root->AddCommand(newDescribeCmd(p));
  root->AddCommand(newVersionCmd(p));
  root->AddCommand(newInfoCmd(p));
  return root;
}

util::Result<std::unique_ptr<Plugin>> NewPlugin(PluginDescriptor descriptor) {
  // Defaults go in before validation, so the completed descriptor is what gets checked.
  ApplyDefaultConfig(descriptor);
  if (auto st = ValidatePlugin(descriptor); !st) {
    return util::Fail(util::Wrap(st.error(), "invalid PluginDescriptor specified"));
  }
  // The Plugin must exist before its commands, because they capture a reference to it and
  // --verbose writes straight into its verbose_ field.
  std::unique_ptr<Plugin> p(new Plugin(std::move(descriptor)));
  p->cmd_ = newRootCmd(*p);
  p->cmd_->AddCommand(newLintCmd(*p));
  p->cmd_->AddCommand(newGenerateDocsCmd(*p));
  p->cmd_->AddCommand(newPostInstallCmd(*p));
  p->cmd_->PersistentFlags()
      .Int32("verbose", "", 0, "Sets the log level between 0 to 9 for this command invocation.")
      .Bind(&p->verbose_);
  return p;
}

void Plugin::AddCommands(std::vector<std::unique_ptr<Command>> commands) {
  for (auto& c : commands) cmd_->AddCommand(std::move(c));
}

void propagateTargetAnnotation(Command& root) {
  for (Command* c : root.Commands()) {
    // A command that has its own target keeps it and hands that one down. The copy happens before
    // the recursion, so a value set on the root reaches grandchildren through their parent.
    auto it = root.annotations.find("target");
    if (it != root.annotations.end() && !c->annotations.contains("target")) {
      c->annotations["target"] = it->second;
    }
    propagateTargetAnnotation(*c);
  }
}

Status Plugin::Execute(const Args& args) {
  // This runs before the completion commands are added, so on a first call they get no target from
  // here.
  propagateTargetAnnotation(*cmd_);
  addCompletionCommands(*this, args);
  return cmd_->Execute(args);
}

std::unique_ptr<Command> newDescribeCmd(Plugin& p) {
  auto c = std::make_unique<Command>("describe", "Describes the plugin");
  c->hidden = true;
  c->run = [&p](Command& cmd, const Args&) -> Status {
    cmd.OutOrStdout() << p.Descriptor().description << "\n";
    return {};
  };
  return c;
}

std::unique_ptr<Command> newVersionCmd(Plugin& p) {
  auto c = std::make_unique<Command>("version", "Version the plugin");
  c->hidden = true;
  c->run = [&p](Command& cmd, const Args&) -> Status {
    cmd.OutOrStdout() << p.Descriptor().version << "\n";
    return {};
  };
  return c;
}

util::Json PluginInfoJSON(const PluginDescriptor& d) {
  util::Json j = DescriptorJSON(d);
  j["pluginRuntimeVersion"] = kPluginRuntimeVersion;
  j["binaryArch"] = build::kArch;
  return j;
}

// Changes the descriptor in place, so the filled values stay for later users of the map. Values
// already given win over the command's own, and an entry whose source is empty or can't be found
// is left as it is.
void completeCommandMap(Plugin& p) {
  for (auto& e : p.Descriptor().commandMap) {
    if (e.sourceCommandPath.empty()) continue;
    Command* found = nullptr;
    Args rest;
    if (!p.Cmd().Find(util::Fields(e.sourceCommandPath), found, rest) || found == nullptr) {
      continue;
    }
    if (e.aliases.empty()) e.aliases = found->aliases;
    if (e.description.empty()) e.description = found->shortText;
  }
}

std::unique_ptr<Command> newInfoCmd(Plugin& p) {
  auto c = std::make_unique<Command>("info", "Plugin info");
  c->hidden = true;
  c->run = [&p](Command& cmd, const Args&) -> Status {
    // Done at run time rather than at construction, so that commands mounted through AddCommands
    // can be found too.
    completeCommandMap(p);
    cmd.OutOrStdout() << util::MarshalJSON(PluginInfoJSON(p.Descriptor())) << "\n";
    return {};
  };
  return c;
}

std::unique_ptr<Command> newPostInstallCmd(Plugin& p) {
  auto c = std::make_unique<Command>("post-install", "Run post install configuration for a plugin",
                                     "Run post install configuration for a plugin");
  c->hidden = true;
  c->silenceUsage = true;
  c->run = [&p](Command&, const Args&) -> Status { return p.Descriptor().postInstallHook(); };
  return c;
}

namespace {

constexpr const char* kDefaultDocsDir = "docs/cli/commands";

// Mounts copy at the destination path under root, creating missing parents.
void mapCommand(Command& root, const CommandMapEntry& entry, std::unique_ptr<Command> copy) {
  auto words = util::Fields(entry.destinationCommandPath);
  Command* parent = &root;
  for (size_t i = 0; i < words.size(); ++i) {
    std::vector<std::string> prefix(words.begin(), words.begin() + static_cast<long>(i) + 1);
    // Walks the destination one word at a time, looking up "a", then "a b", and so on. Existing
    // levels are reused; if the whole path already exists, the loop ends without mounting and copy
    // is discarded.
    if (Command* existing = findSubCommandByHierarchy(root, util::Join(prefix, " "))) {
      parent = existing;
      continue;
    }
    if (i + 1 < words.size()) {
      // A missing level above the last word gets a bare command that has just a name, and the walk
      // goes on below it.
      parent = &parent->AddCommand(std::make_unique<Command>(words[i]));
      continue;
    }
    // The source may be hidden in the plugin, but a mapped command is meant to show.
    copy->hidden = false;
    if (!entry.description.empty()) copy->shortText = entry.description;
    if (!entry.aliases.empty()) {
      // The destination word comes first, then the entry's aliases: word "list" with alias "ls"
      // gives {"list", "ls"}. Without entry aliases the copy keeps those of its source.
      copy->aliases = {words[i]};
      copy->aliases.insert(copy->aliases.end(), entry.aliases.begin(), entry.aliases.end());
    }
    // Swaps the name at the front of the use text and keeps the argument part: with name "get",
    // "get ID" mounted as "fetch" becomes "fetch ID". The name must be read before use is
    // overwritten, and the min keeps substr within the text.
    std::string name = copy->Name();
    copy->use = words[i] + copy->use.substr(std::min(copy->use.size(), name.size()));
    parent->AddCommand(std::move(copy));
  }
}

}  // namespace

Status generateDocs(Plugin& p, std::string dir) {
  if (dir.empty()) dir = kDefaultDocsDir;
  struct stat st {};
  std::string message = "error reading docs output directory '" + dir +
                        "', make sure directory exists or provide docs output directory as "
                        "input value to '--docs-dir' flag";
  // stat follows symbolic links, so a link to a directory is accepted. The directory is not
  // created here.
  if (stat(dir.c_str(), &st) != 0) {
    util::Error cause("stat " + dir + ": " + util::ErrnoText(errno));
    return util::Fail(util::Wrap(cause, message));
  }
  if (!S_ISDIR(st.st_mode)) return util::Fail(util::Error(message));

  Command docsRoot("tarn", "The main TARN CLI");
  docsRoot.disableAutoGenTag = true;
  Command& pluginRoot = p.Cmd();
  bool wasHidden = pluginRoot.hidden;
  // The plugin's root is lent to this temporary tree while the Plugin goes on owning it, so it
  // must be removed again before docsRoot is destroyed.
  docsRoot.AttachCommand(&pluginRoot);

  // Sorts a copy, so the descriptor keeps its order. Descending order puts a path before its own
  // prefix and the root's empty source last: "cluster list", "cluster", "". Entries with equal
  // sources stay in descriptor order.
  std::vector<CommandMapEntry> entries = p.Descriptor().commandMap;
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.sourceCommandPath > b.sourceCommandPath;
  });
  for (const auto& e : entries) {
    Command* src = e.sourceCommandPath.empty()
                       ? &pluginRoot
                       : findSubCommandByHierarchy(pluginRoot, e.sourceCommandPath);
    if (src == nullptr) continue;
    auto copy = src->Clone();
    // The mapped copy stands in for the root, so the attached original is hidden while the pages
    // are written.
    if (src == &pluginRoot) pluginRoot.hidden = true;
    if (!util::Fields(e.destinationCommandPath).empty()) mapCommand(docsRoot, e, std::move(copy));
  }

  // Puts page names under the host's prefix: "cluster_list.md" becomes "tarn_cluster_list.md",
  // while a name that already starts with "tarn" stays.
  auto link = [](const std::string& name) {
    return name.starts_with("tarn") ? name : "tarn_" + name;
  };
  auto written = cli::GenMarkdownTree(docsRoot, dir, link);
  // The tree and the hidden flag are restored before the result is checked, so a failed generation
  // leaves the plugin as it was too.
  docsRoot.RemoveCommand(&pluginRoot);
  pluginRoot.hidden = wasHidden;
  if (!written) {
    return util::Failf("error generating docs {}", util::GoQuote(written.error().Text()));
  }
  return {};
}

std::unique_ptr<Command> newGenerateDocsCmd(Plugin& p) {
  auto c = std::make_unique<Command>("generate-docs",
                                     "Generate command documentation for all subcommands");
  c->hidden = true;
  // The flag writes through a raw pointer into this string; the run callback shares ownership and
  // so keeps it alive as long as the command can run.
  auto dir = std::make_shared<std::string>();
  c->Flags()
      .String("docs-dir", "d", kDefaultDocsDir, "destination for docs output")
      .Bind(dir.get());
  c->RegisterFlagCompletionFunc("docs-dir", [](Command&, const Args&, const std::string&) {
    return cli::Completions{.candidates = {}, .directive = cli::kCompFilterDirs};
  });
  c->run = [&p, dir](Command&, const Args&) -> Status { return generateDocs(p, *dir); };
  return c;
}

RuntimeLogLevels CheckRuntimeLogLevels(std::ostream& err, const EnvLookup& env) {
  auto read = [&](const char* name) -> uint32_t {
    std::string v = env(name).value_or("");
    // Unset and empty both mean the default, without a message.
    if (v.empty()) return 3;
    uint64_t n = 0;
    bool ok = true;
    for (char c : v) {
      // Testing n before it grows keeps the 64-bit sum from overflowing: n is at most 4294967295
      // here, so the next value is at most 42949672959. Signs and spaces are refused.
      if (c < '0' || c > '9' || n > UINT32_MAX) {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    // The range is tested again because the last digit can push n over: "4294967296" passes the
    // loop and is rejected here.
    if (ok && n <= UINT32_MAX) return static_cast<uint32_t>(n);
    err << "invalid value " << util::GoQuote(v) << " for " << name << "\n";
    return 3;
  };
  RuntimeLogLevels levels;
  levels.tarn = read("TARN_CLI_LOG_LEVEL");
  levels.mirelo = read("MIRELO_CLI_LOG_LEVEL");
  return levels;
}

}  // namespace drel::plugin
