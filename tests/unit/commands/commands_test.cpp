/*
 * Runs whole command lines through the addon plugin and checks the help text, the command tree,
 * flag parsing and error messages, with no cluster behind them. Each Program builds a plugin whose
 * main handlers only store the record they receive, and points the plugin's output and error
 * streams at string buffers. A test passes the words after the program name to Run, then reads the
 * buffers, the stored record and the name of the handler that ran. Nothing resets these between
 * runs, so a test takes another Program for a further command line.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "commands/root.h"
#include "plugin/help.h"

namespace drel::commands {
namespace {

using cli::Command;

// The addon plugin with handlers that record the record they were given.
struct Program {
  // Starts from the default set so that handlers without a recorder below still have a value when
  // the plugin is built.
  Handlers handlers = DefaultHandlers();
  std::unique_ptr<plugin::Plugin> p;
  // The plugin writes here through pointers, so the Program has to stay in place while commands
  // run.
  std::ostringstream out, err;
  // Stays empty until a recorder runs, which is how tests tell a command that ran from one that
  // printed help or was rejected.
  std::string called;
  facade::InstallAddonOptions create;
  facade::UpdateAddonOptions update;
  facade::MigratePkgiOptions migrate;
  InstallListOptions list;
  AvailableListOptions available;
  facade::RegisterRepositoryOptions registerRepo;

  // The recorders go into the handler set before NewAddonPlugin receives it, and the streams are
  // attached before any Run, so no output misses the buffers.
  Program() {
    // The tests compare plain text, and color codes in the help or errors would break the exact
    // matches.
    plugin::SetColorEnabled(false);
    handlers.installAddon = Record(create, "create");
    handlers.updateAddon = Record(update, "update");
    handlers.migrateAddon = Record(migrate, "migrate");
    handlers.listAddons = Record(list, "list");
    handlers.listAvalAddons = Record(available, "available list");
    handlers.registerRepo = Record(registerRepo, "register");
    auto made = NewAddonPlugin(handlers);
    // An EXPECT is used because the fatal ASSERT macros return from the function, which googletest
    // does not allow in a constructor.
    EXPECT_TRUE(made) << made.error().Text();
    p = std::move(*made);
    p->Cmd().SetOut(&out);
    p->Cmd().SetErr(&err);
  }
  // Makes a handler that copies its record into the given slot, notes its name and reports
  // success. The option type is deduced from the slot, so each call above yields the handler type
  // for its own record. The lambda keeps this and a reference to the slot, but its own copy of the
  // name.
  template <typename O>
  Handler<O> Record(O& into, std::string name) {
    return [this, &into, name](Command&, const O& o) -> util::Status {
      into = o;
      called = name;
      return {};
    };
  }
  util::Status Run(std::vector<std::string> args) { return p->Execute(args); }
};

// Asks for help without the add-on name or any of the flags that running the command needs. It
// must still succeed, so help has to win over those checks.
TEST(HelpTest, InstallUpdateExact) {
  Program prog;
  ASSERT_TRUE(prog.Run({"install", "update", "--help"}));
  // Descriptions are aligned within each flag block separately, to the longest flag in it: the
  // command's own block is wider than the global one. A flag with no short form is indented so
  // that its dashes line up under the long names of the others.
  EXPECT_EQ(prog.out.str(), R"(Update an install addon

Usage:
  tarn addon install update INSTALL_ADDON_NAME [flags]

Flags:
      --addon-release-name string   Set AddonRelease name
      --cluster-name string         Target cluster name
      --force                       Force upgrade even if installed addon status is not Ready
  -h, --help                        help for update
  -n, --namespace string            Specified namespace for the cluster, default from kubeconfig
  -f, --values-config-file string   The path to the package values configuration file, optional
  -v, --version string              Set addon version
  -y, --yes                         Update installed addon without asking for confirmation

Global Flags:
      --log-file string   Log file path
      --verbose int32     Sets the log level between 0 to 9 for this command invocation.
)");
  EXPECT_EQ(prog.err.str(), "");
  // Help must not reach the handler, even though the command was found.
  EXPECT_EQ(prog.called, "");
}

// An empty command line is not an error: it prints the root help. The groups appear here in
// alphabetical order, unlike in Commands(), whose order TreeTest checks. Commands such as lint and
// completion can be run but must not be listed. At the root the two log flags are its own, so they
// stand under Flags and there is no Global Flags block.
TEST(HelpTest, RootListsTheFiveGroups) {
  Program prog;
  ASSERT_TRUE(prog.Run({}));
  EXPECT_EQ(prog.out.str(), R"(Add-on lifecycle management

Usage:
  tarn addon [command]

Aliases:
  addon, ad

Available Commands:
  available          Operations for available add-ons
  available-releases Operations for available add-on releases
  install            Operations for install add-ons
  repository         Operations for add-on repository
  repository-install Operations for installed add-on repository

Flags:
  -h, --help              help for addon
      --log-file string   Log file path
      --verbose int32     Sets the log level between 0 to 9 for this command invocation.

Use "tarn addon [command] --help" for more information about a command.
)");
}

// Reaches the command through the aliases "i" and "ls", while the usage line must still show the
// full names "install list". The example block opens with a line of two spaces, which the layout
// test below has to allow for.
TEST(HelpTest, InstallListShowsItsExample) {
  Program prog;
  ASSERT_TRUE(prog.Run({"i", "ls", "-h"}));
  std::string help = prog.out.str();
  EXPECT_TRUE(
      help.starts_with("List all add-ons installed in a workload cluster\n\nUsage:\n"
                       "  tarn addon install list [flags]\n\nAliases:\n  list, l, ls\n\n"
                       "Examples:\n  \n  # List all add-ons in a cluster\n"
                       "  tarn addon install list --cluster-name my-cluster\n"))
      << help;
  // Two empty lines separate the example from the flags, where other sections have one.
  EXPECT_NE(help.find("--output json\n\n\nFlags:\n"), std::string::npos) << help;
}

// Walks the tree of one Program to learn the commands, then runs each one's help and checks the
// shape that all share, so a new group or leaf is covered without a change here.
TEST(HelpTest, EveryCommandHasTheLayout) {
  Program prog;
  for (Command* group : prog.p->Cmd().Commands()) {
    // Hidden commands sit in the same list but do not follow this layout, so they are left out.
    if (!group->IsAvailableCommand()) continue;
    std::vector<Command*> cmds{group};
    for (Command* leaf : group->Commands()) cmds.push_back(leaf);
    for (Command* c : cmds) {
      // The output buffer only grows, so each help text needs its own Program for the end and line
      // checks to see that text alone.
      Program fresh;
      std::vector<std::string> args = {group->Name()};
      if (c != group) args.push_back(c->Name());
      args.push_back("--help");
      ASSERT_TRUE(fresh.Run(args));
      std::string help = fresh.out.str();
      // A group's usage ends in "[command]". A leaf's comes from its use string, which holds the
      // name and any argument, as in "update INSTALL_ADDON_NAME", followed by "[flags]".
      std::string usage = c == group
                              ? "  tarn addon " + group->Name() + " [command]\n"
                              : "  tarn addon " + group->Name() + " " + c->use + " [flags]\n";
      EXPECT_NE(help.find("\n\nUsage:\n" + usage), std::string::npos) << help;
      EXPECT_NE(help.find("help for " + c->Name() + "\n"), std::string::npos) << help;
      EXPECT_NE(help.find("Global Flags:\n      --log-file string"), std::string::npos) << help;
      bool footer = help.ends_with("Use \"tarn addon " + group->Name() +
                                   " [command] --help\" for more information about a command.\n");
      // The hint about more information belongs to groups only; a leaf has no commands below it to
      // ask about.
      EXPECT_EQ(footer, c == group) << help;
      // Every line ends at its last visible character, except the example's opening line.
      std::istringstream lines(help);
      for (std::string line; std::getline(lines, line);) {
        if (line != "  ") {
          EXPECT_FALSE(line.ends_with(" ")) << "[" << line << "]";
        }
      }
    }
  }
}

// Pins names, aliases and order of the tree. Order matters in both comparisons, so moving a
// command in the code that builds the tree fails here even if nothing else changes.
TEST(TreeTest, GroupsLeavesAndAliases) {
  Program prog;
  struct Group {
    const char* name;
    const char* alias;
    std::vector<std::string> leaves;
  } groups[] = {
      {"repository", "repo", {"list", "get", "register", "delete"}},
      {"repository-install", "repo-install", {"list", "get", "update", "reset"}},
      {"available", "a", {"list", "get"}},
      {"install", "i", {"get", "list", "delete", "create", "update", "migrate"}},
      {"available-releases", "ar", {"list", "get"}},
  };
  std::vector<std::string> visible;
  for (Command* c : prog.p->Cmd().Commands()) {
    if (c->IsAvailableCommand()) visible.push_back(c->Name());
  }
  // This is the order in which Commands() returns the groups, not the sorted order seen in the
  // root help.
  EXPECT_EQ(visible, (std::vector<std::string>{"repository", "repository-install", "available",
                                               "install", "available-releases"}));
  for (const auto& g : groups) {
    Command* group = plugin::findSubCommandByHierarchy(prog.p->Cmd(), g.name);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->aliases, std::vector<std::string>{g.alias});
    // With usage silenced, a failing command prints just its error line, which CommandLineChecks
    // relies on when it compares the whole error output.
    EXPECT_TRUE(group->silenceUsage);
    // No filter for hidden commands here, so a hidden leaf added to a group would also show up as
    // a difference.
    std::vector<std::string> leaves;
    for (Command* l : group->Commands()) {
      leaves.push_back(l->Name());
      EXPECT_TRUE(l->silenceUsage);
    }
    EXPECT_EQ(leaves, g.leaves) << g.name;
  }
}

// Follows values from the command line into the record, using long and short flags, aliases and a
// global flag placed before the command.
TEST(RunTest, FlagsAndArgumentFillTheRecord) {
  Program prog;
  ASSERT_TRUE(prog.Run({"install", "create", "metrics", "--cluster-name", "c1", "-v", "1.2.0", "-f",
                        "vals.yaml", "-n", "ns", "-y"}))
      << prog.err.str();
  EXPECT_EQ(prog.called, "create");
  EXPECT_EQ(prog.create.AddonName, "metrics");
  EXPECT_EQ(prog.create.ClusterName, "c1");
  EXPECT_EQ(prog.create.Version, "1.2.0");
  EXPECT_EQ(prog.create.ConfigFile, "vals.yaml");
  EXPECT_EQ(prog.create.Namespace, "ns");
  EXPECT_TRUE(prog.create.SkipPrompt);
  // A flag that was not given leaves its field empty.
  EXPECT_EQ(prog.create.AddonReleaseName, "");

  Program p2;
  ASSERT_TRUE(p2.Run({"--log-file", "/tmp/x.log", "install", "migrate", "pkg", "--cluster-name",
                      "c", "--addon-name", "a", "--existing-package-install-namespace", "old",
                      "--addon-release-name", "r"}));
  EXPECT_EQ(p2.migrate.PkgiName, "pkg");
  EXPECT_EQ(p2.migrate.AddonName, "a");
  EXPECT_EQ(p2.migrate.PkgiNamespace, "old");
  EXPECT_EQ(p2.migrate.AddonReleaseName, "r");
  // The log file is a global flag and is not part of the handler's record; it is read back through
  // LogFile().
  EXPECT_EQ(LogFile(), "/tmp/x.log");

  Program p3;
  ASSERT_TRUE(p3.Run({"i", "ls", "--cluster-name", "c", "--show-internal", "-o", "json"}));
  EXPECT_EQ(p3.called, "list");
  EXPECT_EQ(p3.list.output, "json");
  EXPECT_TRUE(p3.list.showInternal);

  Program p4;
  ASSERT_TRUE(
      p4.Run({"install", "update", "x", "--cluster-name", "c", "--version", "2", "--force"}));
  EXPECT_TRUE(p4.update.Force);
  EXPECT_EQ(p4.update.Version, "2");
}

// The cases also fix which check speaks first when several fail. "install create" lacks both its
// argument and the cluster name, and the argument count is reported. With "n -f values.yaml" the
// cluster name is still missing, but the rule about the values file is reported.
TEST(RunTest, CommandLineChecks) {
  // Rules look at whether a flag was given, not at its value: an empty --values-config-file still
  // demands a version or release name, while an empty -v passes. A conflict message lists the
  // group in its declared order but the flags that were set in alphabetical order, whatever their
  // order on the line.
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: the handler runs
  } cases[] = {
      {{"install", "update", "n", "--cluster-name", "c"},
       "at least one of the flags in the group [addon-release-name version values-config-file] "
       "is required"},
      {{"install", "update", "n", "--cluster-name", "c", "-f", "v", "--version", "1"},
       "if any flags in the group [addon-release-name version values-config-file] are set none "
       "of the others can be; [values-config-file version] were all set"},
      {{"install", "update", "n", "--cluster-name", "c", "-f", "v"}, ""},
      {{"install", "create", "n", "-f", "values.yaml"},
       "--values-config-file requires --addon-release-name or --version to be set"},
      {{"install", "create", "n", "--cluster-name", "c", "--values-config-file", ""},
       "--values-config-file requires --addon-release-name or --version to be set"},
      {{"install", "create", "n", "--cluster-name", "c", "-v", ""}, ""},
      {{"install", "create", "n", "--cluster-name", "c", "--version", "1.0.0",
        "--addon-release-name", "r"},
       "if any flags in the group [addon-release-name version] are set none of the others can "
       "be; [addon-release-name version] were all set"},
      {{"install", "create", "n"}, "required flag(s) \"cluster-name\" not set"},
      {{"install", "create"}, "accepts 1 arg(s), received 0"},
      {{"install", "migrate", "p", "-f", "x", "--cluster-name", "c", "--addon-name", "a"},
       "--values-config-file requires --addon-release-name or --version to be set"},
      {{"install", "migrate", "p"}, "required flag(s) \"addon-name\", \"cluster-name\" not set"},
      {{"available", "list", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"repository", "register"}, "required flag(s) \"file\" not set"},
      {{"repository", "register", "-yf", "repo.yaml", "extra", "words"}, ""},
      {{"install", "delete", "x", "--cluster-name", "c", "--yes=maybe"},
       "invalid argument \"maybe\" for \"-y, --yes\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid syntax"},
      {{"install", "get", "x", "y", "--cluster-name", "c"}, "accepts 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    Program prog;
    auto st = prog.Run(c.args);
    if (c.err.empty()) {
      EXPECT_TRUE(st) << testing::PrintToString(c.args) << ": " << prog.err.str();
      EXPECT_FALSE(prog.called.empty());
    } else {
      ASSERT_FALSE(st) << testing::PrintToString(c.args);
      // The whole error output is compared, so a usage text or a second message would fail the
      // case.
      EXPECT_EQ(prog.err.str(), "Error: " + c.err + "\n");
      EXPECT_TRUE(prog.called.empty());
    }
    EXPECT_EQ(prog.out.str(), "");
  }
}

// The flag together with a name is only worth a warning: the command succeeds and the handler
// still gets the name.
TEST(RunTest, AvailableListWarnsAboutShowInternalWithAName) {
  Program prog;
  ASSERT_TRUE(prog.Run({"a", "ls", "metrics", "--show-internal"}));
  EXPECT_EQ(prog.err.str(),
            "Warning: --show-internal flag is ignored when specifying an add-on name.\n");
  ASSERT_TRUE(prog.available.name);
  EXPECT_EQ(*prog.available.name, "metrics");
  Program noName;
  ASSERT_TRUE(noName.Run({"available", "list", "--show-internal"}));
  EXPECT_EQ(noName.err.str(), "");
  // Without an argument the name is unset rather than an empty string, so a handler can tell the
  // two apart.
  EXPECT_FALSE(noName.available.name);
}

// An unknown word at the root is an error, with a suggestion when a known name is close. Below a
// group it is not: the group prints its help and succeeds.
TEST(RunTest, UnknownWords) {
  Program prog;
  ASSERT_FALSE(prog.Run({"instal"}));
  EXPECT_EQ(prog.err.str(),
            "Error: unknown command \"instal\" for \"addon\"\n\nDid you mean this?\n\tinstall\n\n"
            "Run 'addon --help' for usage.\n");
  Program group;
  ASSERT_TRUE(group.Run({"install", "bogus"}));
  EXPECT_TRUE(group.out.str().starts_with("Manage install add-ons")) << group.out.str();
  Program help;
  ASSERT_TRUE(help.Run({"help", "install", "create"}));
  EXPECT_TRUE(help.out.str().starts_with("Install an addon\n\nUsage:\n")) << help.out.str();
}

// Runs the plugin's own lint command over its own tree, which must pass and print nothing.
TEST(LintTest, OwnTreeIsClean) {
  Program prog;
  EXPECT_TRUE(prog.Run({"lint"})) << prog.out.str() << prog.err.str();
  EXPECT_EQ(prog.out.str(), "");
}

// The name and alias must agree with the "addon, ad" line in the root help.
TEST(DescriptorTest, Identity) {
  auto d = Descriptor();
  EXPECT_EQ(d.name, "addon");
  EXPECT_EQ(d.group, "Run");
  EXPECT_EQ(d.aliases, std::vector<std::string>{"ad"});
  EXPECT_TRUE(plugin::ValidatePlugin(d));
  EXPECT_FALSE(d.postInstallHook);
}

}  // namespace
}  // namespace drel::commands
