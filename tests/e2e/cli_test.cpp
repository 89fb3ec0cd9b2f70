// The built tarn-addon as a process: help, built-ins, errors and exit status.
// None of these reach a cluster.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/harness/harness.h"
#include "util/file.h"
#include "util/json.h"

namespace drel::e2e {
namespace {

// Runs the built binary as a child process and compares its exit status, stdout and stderr with
// literal text, so wording, spacing and line ends are part of what the tests hold fixed. Addon
// prepares each run: it takes the caller's arguments, clears the variables that would alter the
// output, supplies a new home directory and hands everything to the harness. The tests share no
// state and can run in any order. The lost-output test calls the harness directly, because it
// needs a shell to redirect stdout.
RunResult Addon(std::vector<std::string> args,
                std::map<std::string, std::optional<std::string>> env = {}, std::string cwd = "") {
  // The colour and invocation variables of the caller must not leak in.
  for (const char* name :
       {"TARN_CLI_INVOKED_GROUP", "TARN_CLI_INVOKED_COMMAND", "TARN_CLI_COMMAND_MAPPED_FROM",
        "TARN_CLI_LOG_LEVEL", "MIRELO_CLI_LOG_LEVEL", "TARN_CONFIG"}) {
    // try_emplace leaves an existing key alone, so a variable that a test passes in keeps its
    // value and only the remaining names get the empty optional.
    env.try_emplace(name, std::nullopt);
  }
  // A home of its own: no host configuration, so no active context.
  TempDir home;
  RunOptions options;
  options.home = home.Path();
  options.args = std::move(args);
  options.env = std::move(env);
  options.cwd = std::move(cwd);
  return Run(TarnAddon(), options);
}

// The whole text is compared, so flag order, column alignment and the final line break all count.
// A new or renamed flag on this command has to be entered here too.
TEST(CliTest, InstallCreateHelpIsExact) {
  auto r = Addon({"install", "create", "--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, R"(Install an addon

Usage:
  tarn addon install create INSTALL_ADDON_NAME [flags]

Flags:
      --addon-release-name string   Set AddonRelease name
      --cluster-name string         Target cluster name
  -h, --help                        help for create
  -n, --namespace string            Specified namespace for the cluster, default from kubeconfig
  -f, --values-config-file string   The path to the package values configuration file, optional
  -v, --version string              Set addon version
  -y, --yes                         Install addon without asking for confirmation

Global Flags:
      --log-file string   Log file path
      --verbose int32     Sets the log level between 0 to 9 for this command invocation.
)");
}

TEST(CliTest, RootAndGroupHelp) {
  auto root = Addon({});
  EXPECT_EQ(root.exitCode, 0);
  // Only the opening is pinned, so the list of top-level commands can change without touching this
  // test. The next checks compare the three ways of asking for help with each other.
  EXPECT_TRUE(
      root.out.starts_with("Add-on lifecycle management\n\nUsage:\n  tarn addon [command]\n"))
      << root.out;
  EXPECT_EQ(root.out, Addon({"--help"}).out);
  EXPECT_EQ(root.out, Addon({"help"}).out);
  EXPECT_EQ(root.out.find("\x1b["), std::string::npos);  // not a terminal: no styling

  // The group is called by its alias, yet the usage line and the closing hint must show the full
  // name, repository.
  auto group = Addon({"repo"});
  EXPECT_EQ(group.exitCode, 0);
  EXPECT_EQ(group.out, R"(List, get, register and delete the add-on repository

Usage:
  tarn addon repository [command]

Aliases:
  repository, repo

Available Commands:
  delete      Delete an add-on repository
  get         Get details for an add-on repository
  list        List add-on repositories
  register    Register an add-on repository

Flags:
  -h, --help   help for repository

Global Flags:
      --log-file string   Log file path
      --verbose int32     Sets the log level between 0 to 9 for this command invocation.

Use "tarn addon repository [command] --help" for more information about a command.
)");
  // Asking through help with the full name must give the same bytes as calling the alias without a
  // subcommand.
  EXPECT_EQ(Addon({"help", "repository"}).out, group.out);
}

TEST(CliTest, MappedInvocationChangesUsageLines) {
  // These values survive the defaults in Addon. With group ops and command addons mapped from
  // install, the path "tarn addon install" is shown as "tarn ops addons".
  auto r = Addon({"install", "--help"}, {{"TARN_CLI_INVOKED_GROUP", "ops"},
                                         {"TARN_CLI_INVOKED_COMMAND", "addons"},
                                         {"TARN_CLI_COMMAND_MAPPED_FROM", "install"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Usage:\n  tarn ops addons [command]\n"), std::string::npos) << r.out;
  // The invoked name takes the first place in the alias list, and the short alias i stays behind
  // it.
  EXPECT_NE(r.out.find("Aliases:\n  addons, i\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Use \"tarn ops addons [command] --help\""), std::string::npos) << r.out;
  // Without a group the path is just "tarn addons". The line break straight after
  // INSTALL_ADDON_NAME also pins that this mapped usage line has no "[flags]" at its end, unlike
  // the unmapped help above.
  auto leaf = Addon({"install", "create", "--help"}, {{"TARN_CLI_INVOKED_COMMAND", "addons"},
                                                      {"TARN_CLI_COMMAND_MAPPED_FROM", "install"}});
  EXPECT_NE(leaf.out.find("Usage:\n  tarn addons create INSTALL_ADDON_NAME\n"), std::string::npos)
      << leaf.out;
}

TEST(CliTest, IdentityBuiltins) {
  auto version = Addon({"version"});
  EXPECT_EQ(version.exitCode, 0);
  ASSERT_TRUE(version.out.starts_with("v")) << version.out;
  auto describe = Addon({"describe"});
  EXPECT_EQ(describe.out, "Add-on lifecycle management\n");
  auto info = Addon({"info"});
  EXPECT_EQ(info.exitCode, 0);
  ASSERT_TRUE(info.out.ends_with("}\n"));
  // If the first line break is also the last character, the JSON takes exactly one line.
  EXPECT_EQ(info.out.find('\n'), info.out.size() - 1);  // one line
  auto parsed = util::ParseJSON(info.out);
  ASSERT_TRUE(parsed) << info.out;
  std::vector<std::string> keys;
  // Keys are collected in iteration order and the expected list is not alphabetical, so this
  // checks the order of the fields as well as their names. It relies on util::Json keeping the
  // order it parsed.
  for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "version", "buildSHA", "digest",
                                            "group", "docURL", "completionType", "aliases",
                                            "pluginRuntimeVersion", "binaryArch"}));
  // The version command ends its output with a line break, which is cut off before comparing with
  // the JSON field.
  EXPECT_EQ((*parsed)["version"], version.out.substr(0, version.out.size() - 1));
  EXPECT_EQ((*parsed)["aliases"], util::Json::parse(R"(["ad"])"));
  EXPECT_EQ((*parsed)["group"], "Run");
  EXPECT_EQ(Addon({"post-install"}).exitCode, 0);
  auto lint = Addon({"lint"});
  EXPECT_EQ(lint.exitCode, 0) << lint.out << lint.err;
  EXPECT_EQ(lint.out, "");
}

TEST(CliTest, BadCommandLinesFailWithOneErrorLine) {
  struct Case {
    std::vector<std::string> args;
    // The complete stderr text, except for the "no current context" rows. The rows also fix the
    // order of checks: nothing here writes values.yaml, so the row naming it expects the flag rule
    // to be reported before any attempt to read the file.
    std::string err;
  } cases[] = {
      {{"instal"},
       "Error: unknown command \"instal\" for \"addon\"\n\nDid you mean this?\n\tinstall\n\n"
       "Run 'addon --help' for usage.\n"},
      {{"install", "list", "--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"install", "list", "-x"}, "Error: unknown shorthand flag: 'x' in -x\n"},
      {{"install", "list", "--cluster-name"}, "Error: flag needs an argument: --cluster-name\n"},
      {{"--verbose", "many", "version"},
       "Error: invalid argument \"many\" for \"--verbose\" flag: strconv.ParseInt: parsing "
       "\"many\": invalid syntax\n"},
      {{"install", "get"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"available", "list", "a", "b"}, "Error: accepts at most 1 arg(s), received 2\n"},
      {{"install", "list"}, "Error: required flag(s) \"cluster-name\" not set\n"},
      {{"install", "create", "n", "-f", "values.yaml"},
       "Error: --values-config-file requires --addon-release-name or --version to be set\n"},
      {{"install", "update", "n", "--cluster-name", "c"},
       "Error: at least one of the flags in the group [addon-release-name version "
       "values-config-file] is required\n"},
      {{"install", "create", "metrics", "--cluster-name", "c1", "--version", "1.2.0"},
       "Error: no current context set\n"},
      {{"repository", "list"}, "Error: no current context set\n"},
  };
  for (const auto& c : cases) {
    auto r = Addon(c.args);
    EXPECT_EQ(r.exitCode, 1) << testing::PrintToString(c.args);
    // A copy, so that the guidance can be cut from it while r keeps the full output.
    std::string err = r.err;
    // The missing host configuration gets a line of guidance after the error.
    if (c.err == "Error: no current context set\n" && err.starts_with(c.err)) {
      // Only the end of the guidance is checked. The text is then reduced to the bare error, so
      // the equality check below serves rows with and without guidance.
      EXPECT_TRUE(err.ends_with("see \"Pointing it at a cluster\" in README.md.\n")) << err;
      err = c.err;
    }
    EXPECT_EQ(err, c.err) << testing::PrintToString(c.args);
    // A failed command must leave stdout empty, so that a script reading it never takes an error
    // for data.
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
  }
}

TEST(CliTest, InvalidRuntimeLogLevelIsReportedOnce) {
  // The second variable holds a number and must add no message of its own. The bad level gives one
  // line on stderr and the command still succeeds.
  auto r = Addon({"version"}, {{"TARN_CLI_LOG_LEVEL", "loud"}, {"MIRELO_CLI_LOG_LEVEL", "4"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "invalid value \"loud\" for TARN_CLI_LOG_LEVEL\n");
  // The warning may not change stdout, so the output must match a run without either variable.
  EXPECT_EQ(r.out, Addon({"version"}).out);
}

TEST(CliTest, LostOutputFailsTheCommand) {
  TempDir home;
  RunOptions options;
  options.home = home.Path();
  // This run bypasses Addon, so the configuration variable has to be cleared here.
  options.env = {{"TARN_CONFIG", std::nullopt}};
  // Every write to /dev/full fails with "no space left on device". The argument after the script
  // becomes $0, which spares quoting the path inside the script, and exec replaces the shell so
  // that the exit status is the binary's own. Only stdout is redirected, so the error can still be
  // captured.
  options.args = {"-c", "exec \"$0\" version >/dev/full", TarnAddon()};
  auto r = e2e::Run("/bin/sh", options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: write /dev/stdout: no space left on device\n");
}

TEST(CliTest, GenerateDocs) {
  TempDir dir;
  // The default output directory is relative, so the working directory decides where it is looked
  // up. It does not exist yet, and the error must name it as the relative path.
  auto missing = Addon({"generate-docs"}, {}, dir.Path());
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err,
            "Error: error reading docs output directory 'docs/cli/commands', make sure directory "
            "exists or provide docs output directory as input value to '--docs-dir' flag: stat "
            "docs/cli/commands: no such file or directory\n");

  // The command expects the directory to be there, so the test creates it before the second run.
  std::filesystem::create_directories(dir.Path() + "/docs/cli/commands");
  auto r = Addon({"generate-docs"}, {}, dir.Path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The trailing slash matters, because page names are appended directly.
  std::string docs = dir.Path() + "/docs/cli/commands/";
  for (const char* page : {"tarn.md", "tarn_addon.md", "tarn_addon_install_list.md",
                           "tarn_addon_available-releases_get.md"}) {
    EXPECT_TRUE(util::PathExists(docs + page)) << page;
  }
  // Built-in commands such as version, lint and help get no page, although they can be run.
  for (const char* page : {"tarn_addon_version.md", "tarn_addon_lint.md", "tarn_addon_help.md"}) {
    EXPECT_FALSE(util::PathExists(docs + page)) << page;
  }
  auto list = util::ReadFile(docs + "tarn_addon_install_list.md");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->starts_with(
      "## tarn addon install list\n\nList installed add-ons in a cluster\n\n### Synopsis\n\n"
      "List all add-ons installed in a workload cluster\n\n```\ntarn addon install list "
      "[flags]\n```\n\n### Examples\n\n```\n\n  # List all add-ons in a cluster\n"))
      << *list;
  EXPECT_NE(list->find("### SEE ALSO\n\n* [tarn addon install](tarn_addon_install.md)\t - "
                       "Operations for install add-ons\n\n"),
            std::string::npos)
      << *list;

  // A path that exists but is a regular file must be refused as well. Only the shared end of the
  // message is compared.
  auto onFile = Addon({"generate-docs", "-d", docs + "tarn.md"});
  EXPECT_EQ(onFile.exitCode, 1);
  EXPECT_TRUE(onFile.err.ends_with("as input value to '--docs-dir' flag\n")) << onFile.err;
}

}  // namespace
}  // namespace drel::e2e
