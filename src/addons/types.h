#pragma once

#include <functional>
#include <string>

#include "util/error.h"
#include "util/json.h"

namespace drel::addons {

// Option records of the add-on operations. An empty string means the value was
// not given; a field left out of a designated initializer is empty.
struct RegisterRepositoryOptions {
  std::string Name{};
  std::string Namespace{};
  std::string ConfigFile{};
};
struct DescribeAddonRepositoryOptions {
  std::string Name{};
};
struct DeleteAddonRepositoryOptions {
  std::string Name{};
};
struct DescribeInstalledRepoOptions {
  std::string Name{};
};
struct UpdateRepositoryInstallOptions {
  std::string Name{};
  std::string RepositoryName{};
};
struct ResetRepositoryInstallOptions {
  std::string Name{};
};
struct GetAvailableAddonOptions {
  std::string AddonName{};
};
struct DescribeAvalAddonOptions {
  std::string Name{};
  std::string Version{};
  std::string AddonReleaseName{};
  bool ExportConfigSchema = false;
};
struct ListInstalledAddonOptions {
  std::string ClusterName{};
  std::string Namespace{};
};
struct DescribeInstalledAddonOptions {
  std::string AddonName{};
  std::string ClusterName{};
  std::string Namespace{};
  bool ExportConfigValues = false;
};
struct CreateAddonInstallOptions {
  std::string AddonName{};
  std::string Version{};
  std::string AddonReleaseName{};
  std::string AddonReleaseNamespace{};
  std::string AddonConfigName{};
  std::string ClusterName{};
  std::string Namespace{};
  std::string ConfigFile{};
  // Asks the user before anything is written, once the values file has been
  // checked against the release's schema, so that its warnings come before
  // the question; a failure stops the operation. Empty when the question, if
  // any, was asked before the operation started.
  std::function<util::Status()> AskBeforeWriting{};
};
struct UpdateAddonInstallOptions {
  std::string AddonName{};
  std::string ClusterName{};
  std::string Namespace{};
  std::string UpdateConfigFile{};
  std::string UpdateVersion{};
  std::string UpdateAddonReleaseName{};
  bool Force = false;
  // Asks the user before anything is written, once the values file has been
  // checked against the release's schema, so that its warnings come before
  // the question; a failure stops the operation. Empty when the question, if
  // any, was asked before the operation started.
  std::function<util::Status()> AskBeforeWriting{};
};
struct InstalledAddonOptions {
  std::string AddonName{};
  std::string ClusterName{};
  std::string Namespace{};
};
struct MigratePKGIOptions {
  std::string PkgiName{};
  std::string PkgiNamespace{};
  std::string AddonName{};
  std::string Version{};
  std::string AddonReleaseName{};
  std::string ClusterName{};
  std::string Namespace{};
  std::string ConfigFile{};
};

// Information records printed by the list commands; ToJSON gives the keys in
// declared order (the same keys serve YAML).
struct AddonRepositoryInfo {
  std::string Name, Namespace, Version, URL;
  util::Json ToJSON() const {
    return {{"name", Name}, {"namespace", Namespace}, {"version", Version}, {"url", URL}};
  }
};

struct InstalledAddonRepoInfo {
  std::string Name, Namespace, AddonRepoName, Ready;
  util::Json ToJSON() const {
    return {{"name", Name},
            {"namespace", Namespace},
            {"addonRepoName", AddonRepoName},
            {"ready", Ready}};
  }
};

struct AddonObjectInfo {
  std::string AddonName, Namespace, Description, Internal;
  util::Json ToJSON() const {
    return {{"addonName", AddonName},
            {"namespace", Namespace},
            {"description", Description},
            {"internal", Internal}};
  }
};

struct AvailableAddonInfo {
  std::string AddonName, Namespace, Version, AddonReleaseName, PackageName, PackageVersion,
      AddonConfigDefinitionName, AddonConfigDefinitionNamespace;
  util::Json ToJSON() const {
    return {{"addonName", AddonName},
            {"namespace", Namespace},
            {"version", Version},
            {"addonReleaseName", AddonReleaseName},
            {"packageName", PackageName},
            {"packageVersion", PackageVersion},
            {"addonConfigDefinitionName", AddonConfigDefinitionName},
            {"addonConfigDefinitionNamespace", AddonConfigDefinitionNamespace}};
  }
};

struct InstalledAddonInfo {
  std::string Name, Namespace, AddonName;
  bool Paused = false;
  std::string Ready, DeleteOrUpgrade, AddonReleaseName, Internal;
  util::Json ToJSON() const {
    return {{"name", Name},
            {"namespace", Namespace},
            {"addonName", AddonName},
            {"paused", Paused},
            {"ready", Ready},
            {"deleteOrUpgrade", DeleteOrUpgrade},
            {"addonReleaseName", AddonReleaseName},
            {"internal", Internal}};
  }
};

// The management cluster's context.
struct RegionContext {
  std::string ClusterName;     // "name"
  std::string ContextName;     // "context"
  std::string SourceFilePath;  // "file"
  std::string Status;          // "status"
  bool IsCurrentContext = false;
};

// Where the management cluster's kubeconfig is.
struct ClusterKubeConfig {
  std::string File;
  std::string Context;
};

}  // namespace drel::addons
