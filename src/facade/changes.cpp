// Changes to installed add-ons, each with the cluster's audit file.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <utility>

#include "facade/drelctl.h"
#include "logging/log.h"
#include "util/file.h"
#include "util/strings.h"

namespace drel::facade {

// Returns the directory's path even when it is unusable, for instance when a plain file has that
// name; getAuditLogPath tests for this afterwards.
util::Result<std::string> Drelctl::ensureLogDirectory() {
  auto dir = drelConfigPathsClient_.GetLogDirectory();
  if (!dir) return dir;
  struct stat st {};
  // Only a missing directory is created; any other problem looking at it is
  // left for the file writes to report.
  if (::stat(dir->c_str(), &st) != 0 && errno == ENOENT) {
    logging::V(3).Infof("cluster log directory does not exist. Creating new one at {}",
                        util::GoQuote(*dir));
    if (auto st = util::MkdirAll(*dir, 0777); !st) {
      return util::Fail(util::Wrap(st.error(), "cannot initialize cluster log directory"));
    }
  }
  return dir;
}

// Gives the path for a cluster's audit file, so "prod" maps to prod.log in the log directory. The
// file itself is not created here, but a missing directory is. An error means that no usable path
// exists, and the methods that make changes then go on without an audit file.
util::Result<std::string> Drelctl::getAuditLogPath(const std::string& clusterName) {
  if (clusterName.empty()) {
    return util::Failf("cluster name is required to determine audit log path");
  }
  // The file must stay inside the log directory.
  if (clusterName.find('/') != std::string::npos || clusterName == "." || clusterName == "..") {
    return util::Failf("cluster name {} cannot name an audit log file", util::GoQuote(clusterName));
  }
  auto dir = ensureLogDirectory();
  if (!dir) return util::Failf("unable to determine audit log path: {}", dir.error().Text());
  // The logger ends the process when it cannot write the audit file before
  // the change's first cluster write (and warns once after it): a file that
  // cannot be written at all is no audit path. A disk that fills up later is
  // the logger's to handle.
  if (!util::IsDirectory(*dir) || ::access(dir->c_str(), W_OK | X_OK) != 0) {
    return util::Failf("unable to determine audit log path: cannot write to {}",
                       util::GoQuote(*dir));
  }
  std::string path = util::JoinPath(*dir, clusterName + ".log");
  struct stat st {};
  // A file that does not exist yet passes, since the directory was found writable above. An
  // existing one must be a regular file that can be written, so a directory or a pipe with that
  // name is refused.
  if (::stat(path.c_str(), &st) == 0 &&
      (!S_ISREG(st.st_mode) || ::access(path.c_str(), W_OK) != 0)) {
    return util::Failf("unable to determine audit log path: cannot write to {}",
                       util::GoQuote(path));
  }
  return path;
}

// Computes the path again rather than being given it, and does nothing if there is none. The
// result of the removal is ignored, so a leftover file does not turn a finished change into a
// failure.
void Drelctl::removeAuditLog(const std::string& clusterName) {
  auto path = getAuditLogPath(clusterName);
  if (path) std::remove(path->c_str());
}

// The common course of a change whose questions come first: set the audit file, ask, run op, then
// report success and clean up. op runs only if ask returns success, and its error is passed on
// unchanged.
template <typename Ask, typename Op>
util::Status Drelctl::changeInstalledAddonAsking(const std::string& clusterName, Ask&& ask,
                                                 const std::string& successLine, Op&& op) {
  // Without a path the change runs without an audit file.
  if (auto path = getAuditLogPath(clusterName)) logging::SetAuditLog(*path);
  if (auto st = ask(); !st) return st;
  // On failure the audit file stays set and keeps the attempt's lines.
  if (auto st = op(); !st) return st;
  logging::Infof("{}", successLine);
  // Reached only on success, so the file outlives a change that failed. Clearing the path
  // afterwards ends the audit setting for this change, so that later changes in the same process
  // start without it.
  removeAuditLog(clusterName);
  logging::SetAuditLog("");
  return {};
}

// The form for a change with a single question. Use changeInstalledAddonAsking directly when there
// are several, or changeInstalledAddonAskingLater when the operation has to do some work before
// the user can answer.
template <typename Op>
util::Status Drelctl::changeInstalledAddon(const std::string& clusterName, bool skipPrompt,
                                           const std::string& question,
                                           const std::string& successLine, Op&& op) {
  return changeInstalledAddonAsking(
      clusterName, [&] { return confirm(skipPrompt, question); }, successLine,
      std::forward<Op>(op));
}

// Hands the question to op as a callback instead of asking it here, so op can show its findings
// first. There is no skipPrompt parameter: callers come here only when a prompt is wanted.
template <typename Op>
util::Status Drelctl::changeInstalledAddonAskingLater(const std::string& clusterName,
                                                      const std::string& question,
                                                      const std::string& successLine, Op&& op) {
  // Worked out before op starts, but not yet given to the logger; that happens only once the user
  // has agreed.
  auto path = getAuditLogPath(clusterName);
  // Captures path and question by reference, so op must call it before returning and must not keep
  // it for later. An error from it means the user did not agree, and op has to stop without
  // writing.
  std::function<util::Status()> ask = [&]() -> util::Status {
    if (auto st = confirm(false, question); !st) return st;
    if (path) logging::SetAuditLog(*path);
    return {};
  };
  // If op fails before it asks, the audit file has not been set at all; if it fails after a yes,
  // the file stays set and is kept.
  if (auto st = op(std::move(ask)); !st) return st;
  logging::Infof("{}", successLine);
  removeAuditLog(clusterName);
  logging::SetAuditLog("");
  return {};
}

util::Status Drelctl::InstallAddon(const InstallAddonOptions& o) {
  const std::string question = fmt::format("Installing addon '{}' for cluster '{}'. Are you sure?",
                                           o.AddonName, o.ClusterName);
  const std::string successLine =
      fmt::format("Addon '{}' is being installed in the cluster {}\n", o.AddonName, o.ClusterName);
  // Shared by both orders of asking: ask is either the callback that puts the question or an empty
  // function when the question has been dealt with beforehand.
  auto install = [&](std::function<util::Status()> ask) {
    return drelClient_->CreateAddonInstall({.AddonName = o.AddonName,
                                            .Version = o.Version,
                                            .AddonReleaseName = o.AddonReleaseName,
                                            .ClusterName = o.ClusterName,
                                            .Namespace = o.Namespace,
                                            .ConfigFile = o.ConfigFile,
                                            .AskBeforeWriting = std::move(ask)});
  };
  // A values file with a release is checked against the release's schema:
  // the user reads the warnings before answering.
  if (!o.SkipPrompt && !o.ConfigFile.empty() &&
      (!o.Version.empty() || !o.AddonReleaseName.empty())) {
    // Needs a prompt, a values file, and a version or release name. With a values file alone, or
    // with the prompt skipped, the plain order below is used.
    return changeInstalledAddonAskingLater(o.ClusterName, question, successLine, install);
  }
  // The empty function tells the operation that nothing is left to ask; passing a real one would
  // put the question twice.
  return changeInstalledAddon(o.ClusterName, o.SkipPrompt, question, successLine,
                              [&] { return install({}); });
}

util::Status Drelctl::UpdateAddon(const UpdateAddonOptions& o) {
  const std::string question = fmt::format(
      "Updating installed addon '{}' for cluster '{}'. Are you sure?", o.AddonName, o.ClusterName);
  const std::string successLine =
      fmt::format("Addon '{}' in the cluster {} is being updated \n", o.AddonName, o.ClusterName);
  auto update = [&](std::function<util::Status()> ask) {
    // The operation names what changes: the values file, version or release.
    return drelClient_->UpdateAddonInstall({.AddonName = o.AddonName,
                                            .ClusterName = o.ClusterName,
                                            .Namespace = o.Namespace,
                                            .UpdateConfigFile = o.ConfigFile,
                                            .UpdateVersion = o.Version,
                                            .UpdateAddonReleaseName = o.AddonReleaseName,
                                            .Force = o.Force,
                                            .AskBeforeWriting = std::move(ask)});
  };
  // New values are checked against the release the add-on runs first.
  if (!o.SkipPrompt && !o.ConfigFile.empty()) {
    // Unlike InstallAddon, a values file is enough here without a version or release name, because
    // the installed add-on already has a release to check against.
    return changeInstalledAddonAskingLater(o.ClusterName, question, successLine, update);
  }
  return changeInstalledAddon(o.ClusterName, o.SkipPrompt, question, successLine,
                              [&] { return update({}); });
}

// There is no input to check against a schema, so the question always comes before the operation.
util::Status Drelctl::DeleteAddon(const DeleteAddonOptions& o) {
  return changeInstalledAddon(
      o.ClusterName, o.SkipPrompt,
      fmt::format("Deleting installed addon '{}' for cluster '{}'. Are you sure?", o.AddonName,
                  o.ClusterName),
      fmt::format("Addon '{}' installed in the cluster {} has been deleted\n", o.AddonName,
                  o.ClusterName),
      [&] {
        return drelClient_->DeleteInstalledAddon(
            addons::InstalledAddonOptions{o.AddonName, o.ClusterName, o.Namespace});
      });
}

// Asks up to three questions in turn, and the first one not agreed to ends the migration. With no
// version, release name or values file all three are asked; with a release name and a values file
// only the last one is.
util::Status Drelctl::confirmMigration(const MigratePkgiOptions& o) {
  // Each step either asks (and stops at a no) or, with --yes, says what it
  // would have asked.
  auto step = [&](const std::string& sentence, const std::string& question,
                  const std::string& note) -> util::Status {
    if (o.SkipPrompt) {
      logging::Infof("{}", note);
      return {};
    }
    return confirm(false, sentence + "\n" + question);
  };
  // Either of the two is enough to name a release, so the warning appears only when both are
  // missing.
  if (o.Version.empty() && o.AddonReleaseName.empty()) {
    const std::string s =
        "No --version or --addon-release-name provided. Data values will NOT be validated "
        "against any AddonRelease schema.";
    if (auto st = step(s, "Do you want to continue without schema validation?", s); !st) return st;
  }
  if (o.ConfigFile.empty()) {
    const std::string s =
        "No --config-file specified. Using data values from the legacy PackageInstall resource.";
    // The sentence names the flag by an older name.
    const std::string flag = "(A values file is given with --values-config-file.)";
    // The flag line is part of both the prompt and the note, so it is also seen when --yes skips
    // the question.
    if (auto st = step(s + "\n" + flag, "Do you want to continue using legacy data values?",
                       s + "\n" + flag);
        !st) {
      return st;
    }
  }
  const std::string s = fmt::format("Migrating the installed PackageInstall '{}' for cluster '{}'.",
                                    o.PkgiName, o.ClusterName);
  // This step has no condition, so every migration is confirmed, or noted in the log, at least
  // once.
  return step(s, "Are you sure you want to continue?",
              fmt::format("{} Proceeding automatically (--yes flag set).", s));
}

util::Status Drelctl::MigratePkgi(const MigratePkgiOptions& o) {
  // Passes confirmMigration as the ask step because changeInstalledAddon can put only one
  // question. The audit file is already set while the questions are asked.
  return changeInstalledAddonAsking(
      o.ClusterName, [&] { return confirmMigration(o); },
      fmt::format("PackageInstall '{}' in the cluster {} is being migrated \n", o.PkgiName,
                  o.ClusterName),
      [&] {
        // No callback for asking is passed on, since everything has been confirmed by this point.
        return drelClient_->MigratePackageInstall({.PkgiName = o.PkgiName,
                                                   .PkgiNamespace = o.PkgiNamespace,
                                                   .AddonName = o.AddonName,
                                                   .Version = o.Version,
                                                   .AddonReleaseName = o.AddonReleaseName,
                                                   .ClusterName = o.ClusterName,
                                                   .Namespace = o.Namespace,
                                                   .ConfigFile = o.ConfigFile});
      });
}

}  // namespace drel::facade
