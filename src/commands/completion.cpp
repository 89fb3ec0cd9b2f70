/*
 * Connects the arguments and flags of the command tree to functions that complete them.
 * Registration walks the groups and their leaves and attaches closures; nothing is looked up until
 * a shell asks. A closure then builds a NameQuery from the flags and arguments typed so far, hands
 * it to the lookup it holds, and the answer is sorted, freed of repetitions and filtered by
 * prefix. Output formats come from a fixed list instead.
 */
#include "commands/completion.h"

#include <algorithm>
#include <map>

namespace drel::commands {

using cli::Args;
using cli::Command;
using cli::Completions;
using cli::kCompNoFileComp;
using Kind = NameQuery::Kind;

namespace {

// A flag the command does not have reads as "", the same as an empty one, so the query builders
// below can ask for a flag without checking that the leaf defines it.
std::string FlagValue(const Command& c, const char* name) {
  const cli::Flag* f = c.LookupFlag(name);
  return f != nullptr ? f->ValueString() : "";
}

// The add-on a command line names: --addon-name where the command has it,
// else its first argument.
std::string AddonOnLine(const Command& c, const Args& args) {
  // The presence of the flag decides, not its value: where --addon-name exists but is still empty
  // the result is "", even if there are arguments. A query for releases or versions then covers
  // all add-ons.
  if (c.Flags().Lookup("addon-name") != nullptr) return FlagValue(c, "addon-name");
  return args.empty() ? "" : args[0];
}

// Names from the lookup that start with toComplete, sorted, without
// repetitions. A failed or abandoned lookup is an error for the shell, which
// then offers nothing at all: a flag alone would be taken for the answer.
Completions Live(const NameLookup& lookup, const NameQuery& q, const std::string& toComplete) {
  auto names = lookup(q);
  if (!names) return {.candidates = {}, .directive = cli::kCompError};
  std::vector<cli::Candidate> list = std::move(*names);
  // Sorting brings equal names together, which std::unique needs since it compares neighbours
  // only. Being stable, it keeps equal names in lookup order, so the candidate the lookup returned
  // first is the one that stays.
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  list.erase(std::unique(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return a.name == b.name; }),
             list.end());
  return {.candidates = cli::FilterPrefix(list, toComplete), .directive = kCompNoFileComp};
}

using QueryOf = std::function<NameQuery(const Command&, const Args&)>;

// Completes the first positional argument; further ones get nothing.
cli::CompletionFunc FirstArg(NameLookup lookup, QueryOf query) {
  // The closure owns its copies of lookup and query, since it is called long after registration
  // has returned.
  return [lookup = std::move(lookup), query = std::move(query)](
             Command& c, const Args& args, const std::string& toComplete) -> Completions {
    // Returns before the query is built, so a second argument costs no request to the cluster.
    if (!args.empty()) return {.candidates = {}, .directive = kCompNoFileComp};
    return Live(lookup, query(c, args), toComplete);
  };
}

// Overload that makes a completion function, unlike the one above that reads a flag. It does not
// stop when arguments are present but passes them to the query: "install update foo --version" can
// so ask for the versions of foo.
cli::CompletionFunc FlagValue(NameLookup lookup, QueryOf query) {
  return [lookup = std::move(lookup), query = std::move(query)](
             Command& c, const Args& args, const std::string& toComplete) -> Completions {
    return Live(lookup, query(c, args), toComplete);
  };
}

// For kinds that depend on nothing else on the command line; the other fields of the query keep
// their defaults.
QueryOf Simple(Kind kind) {
  return [kind](const Command&, const Args&) { return NameQuery{.kind = kind}; };
}

// On a leaf without --cluster-name, or with it not yet given a value, clusterName is "" and the
// query covers any cluster.
NameQuery InstalledAddons(const Command& c, const Args&) {
  return {.kind = Kind::kInstalledAddons,
          .ns = FlagValue(c, "namespace"),
          .clusterName = FlagValue(c, "cluster-name")};
}

// Same scope as InstalledAddons, narrowed to the add-ons that update and delete accept, so the
// shell does not offer names those commands would refuse.
NameQuery ChangeableAddons(const Command& c, const Args& args) {
  NameQuery q = InstalledAddons(c, args);
  q.changeableOnly = true;
  return q;
}

NameQuery Clusters(const Command& c, const Args&) {
  return {.kind = Kind::kClusters, .ns = FlagValue(c, "namespace")};
}

NameQuery Releases(const Command& c, const Args& args) {
  return {.kind = Kind::kReleases, .addonName = AddonOnLine(c, args)};
}

NameQuery Versions(const Command& c, const Args& args) {
  return {.kind = Kind::kVersions, .addonName = AddonOnLine(c, args)};
}

Completions OutputFormats(Command&, const Args&, const std::string& toComplete) {
  static const std::vector<cli::Candidate> kFormats = {
      {"table", ""}, {"json", ""}, {"yaml", ""}, {"listtable", ""}};
  return {.candidates = cli::FilterPrefix(kFormats, toComplete), .directive = kCompNoFileComp};
}

// The table covers flags of the whole tree. Walking the leaf's own flags instead of the table
// registers a function only where the flag exists; flags missing from the table are left alone.
void RegisterFlags(Command& leaf, const NameLookup& lookup) {
  std::map<std::string, cli::CompletionFunc> byName = {
      {"cluster-name", FlagValue(lookup, Clusters)},
      {"addon-name", FlagValue(lookup, Simple(Kind::kAddons))},
      {"version", FlagValue(lookup, Versions)},
      {"addon-release-name", FlagValue(lookup, Releases)},
      {"addon-repository-name", FlagValue(lookup, Simple(Kind::kRepositories))},
      {"output", OutputFormats},
      {"namespace", FlagValue(lookup, Simple(Kind::kNamespaces))},
      {"existing-package-install-namespace", cli::NoFileCompletions},
  };
  for (const auto& f : leaf.Flags().InOrder()) {
    if (auto it = byName.find(f->Name()); it != byName.end()) {
      leaf.RegisterFlagCompletionFunc(f->Name(), it->second);
    }
  }
}

}  // namespace

// Call this once the groups and leaves are attached to root: commands added later get no
// completion. Only two levels are walked.
void RegisterCompletions(Command& root, NameLookup lookup) {
  // Keys are the group name, a space and the leaf name, as built in the loop below. A renamed
  // command no longer matches its key and silently falls back to completing nothing.
  const std::map<std::string, cli::CompletionFunc> args = {
      {"repository get", FirstArg(lookup, Simple(Kind::kRepositories))},
      {"repository delete", FirstArg(lookup, Simple(Kind::kRepositories))},
      {"repository-install get", FirstArg(lookup, Simple(Kind::kRepositoryInstalls))},
      {"repository-install update", FirstArg(lookup, Simple(Kind::kRepositoryInstalls))},
      {"repository-install reset", FirstArg(lookup, Simple(Kind::kRepositoryInstalls))},
      {"available list", FirstArg(lookup, Simple(Kind::kAddons))},
      {"available get", FirstArg(lookup, Simple(Kind::kAddons))},
      {"install get", FirstArg(lookup, InstalledAddons)},
      {"install update", FirstArg(lookup, ChangeableAddons)},
      {"install delete", FirstArg(lookup, ChangeableAddons)},
      {"install create", FirstArg(lookup, Simple(Kind::kAddons))},
      {"available-releases get", FirstArg(lookup, Releases)},
  };
  root.RegisterFlagCompletionFunc("verbose", cli::NoFileCompletions);
  for (Command* group : root.Commands()) {
    // Skips the whole group, so its leaves get neither argument nor flag completion here.
    if (group->hidden) continue;
    for (Command* leaf : group->Commands()) {
      auto it = args.find(group->Name() + " " + leaf->Name());
      // Commands without a name argument complete no files either.
      leaf->validArgsFunction = it != args.end() ? it->second : cli::NoFileCompletions;
      RegisterFlags(*leaf, lookup);
    }
  }
}

}  // namespace drel::commands
