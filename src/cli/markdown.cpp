/*
 * Renders a command's help data as a Markdown page and writes such pages for a command and its
 * available descendants. The tree walk calls the page renderer for each command it visits. Page
 * files and link targets go through the same file name helper, which is what makes a link meet the
 * page it points to.
 */
#include "cli/markdown.h"

#include <algorithm>
#include <ctime>

#include "util/file.h"

namespace drel::cli {

namespace {

// Only spaces are replaced, so the path "root install get" becomes "root_install_get.md".
std::string FileBase(const std::string& path) {
  std::string out = path;
  std::replace(out.begin(), out.end(), ' ', '_');
  return out + ".md";
}

// The setting counts from any ancestor: disabling the line on the root disables it for the whole
// tree.
bool AutoGenTagDisabled(const Command& cmd) {
  for (const Command* c = &cmd; c != nullptr; c = c->Parent()) {
    if (c->disableAutoGenTag) return true;
  }
  return false;
}

}  // namespace

std::string GenMarkdown(Command& cmd, const LinkHandler& link) {
  // Must come before the flag sets are read below, so that a help flag added here can appear among
  // the options.
  cmd.InitDefaultHelpFlag();
  std::string name = cmd.CommandPath();
  std::string out = "## " + name + "\n\n" + cmd.shortText + "\n\n";
  if (!cmd.longText.empty()) out += "### Synopsis\n\n" + cmd.longText + "\n\n";
  if (cmd.Runnable()) out += "```\n" + cmd.UseLine() + "\n```\n\n";
  if (!cmd.example.empty()) out += "### Examples\n\n```\n" + cmd.example + "\n```\n\n";
  // FlagUsages() ends each line with a line break, so the closing fence follows directly. The set
  // is a local copy that lives until the end of the if.
  if (FlagSet local = cmd.LocalFlags(); local.HasAvailableFlags()) {
    out += "### Options\n\n```\n" + local.FlagUsages() + "```\n\n";
  }
  if (FlagSet inherited = cmd.InheritedFlags(); inherited.HasAvailableFlags()) {
    out +=
        "### Options inherited from parent commands\n\n```\n" + inherited.FlagUsages() + "```\n\n";
  }
  if (cmd.HasParent() || cmd.HasAvailableSubCommands()) {
    out += "### SEE ALSO\n\n";
    if (Command* parent = cmd.Parent(); parent != nullptr) {
      std::string pname = parent->CommandPath();
      out += "* [" + pname + "](" + link(FileBase(pname)) + ")\t - " + parent->shortText + "\n";
    }
    for (Command* child : cmd.SortedCommands()) {
      if (!child->IsAvailableCommand() || child->IsAdditionalHelpTopicCommand()) continue;
      // Built by hand from the parent's path. It has to equal the child's own CommandPath(), which
      // names the child's file, or the link misses the page.
      std::string cname = name + " " + child->Name();
      out += "* [" + cname + "](" + link(FileBase(cname)) + ")\t - " + child->shortText + "\n";
    }
    out += "\n";
  }
  if (!AutoGenTagDisabled(cmd)) {
    char date[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%-d-%b-%Y", &tm);
    out += std::string("###### Auto generated on ") + date + "\n";
  }
  return out;
}

// Depth first, with dir passed down unchanged, so all pages land in one flat directory. The first
// failure ends the walk and leaves the pages written so far in place. The availability test covers
// children only; the command passed in gets its page regardless.
util::Status GenMarkdownTree(Command& cmd, const std::string& dir, const LinkHandler& link) {
  for (Command* c : cmd.SortedCommands()) {
    if (!c->IsAvailableCommand() || c->IsAdditionalHelpTopicCommand()) continue;
    if (auto st = GenMarkdownTree(*c, dir, link); !st) return st;
  }
  std::string page = GenMarkdown(cmd, link);
  return util::WriteFile(util::JoinPath(dir, FileBase(cmd.CommandPath())), page, 0644);
}

}  // namespace drel::cli
