#pragma once

// Building blocks of the operations that install, update and delete add-ons:
// the objects the tool writes, the values file reader and the workload
// cluster lookup.

#include <string>

#include "addons/types.h"
#include "api/api.h"
#include "kube/client.h"
#include "util/error.h"

namespace drel::addons {

// The AddonInstall of add-on a on cluster c is named "a-c".
std::string getAddonInstallName(const std::string& addonName, const std::string& clusterName);
// The AddonConfig of add-on a on cluster c is named "c-a" (the other order).
std::string getAddonConfigObjectName(const std::string& clusterName, const std::string& addonName);

// The AddonInstall that installs o.AddonName on the one cluster o.ClusterName
// in o.Namespace: one selector on the cluster-name label, cross-namespace
// selection blocked, a release filter by reference only when
// o.AddonReleaseName is set (with o.AddonReleaseNamespace), and the
// configuration name only when o.AddonConfigName is set.
api::AddonInstall composeAddonInstallObject(const CreateAddonInstallOptions& o);

// The values file at path as JSON (strict: a mapping with a repeated key is
// an error). Errors: "could not read addon config from file %s",
// "could not convert to json from yaml from file %s",
// "could not convert to addon config from file %s".
util::Result<api::RawJSON> composeAddonConfigJSON(const std::string& path);

// The Cluster API Cluster named clusterName in ns (every namespace when ns is
// empty). Errors: the listing error, "cluster %s not found",
// "found multiple clusters with name %s, please specify a namespace".
util::Result<api::Cluster> findCluster(kube::Client& c, const std::string& clusterName,
                                       const std::string& ns);

// The name of an installed add-on's AddonConfig: the ClusterAddon's
// status.addonConfigName, else the AddonInstall's addonConfigNameTemplate,
// else "" (no configuration).
std::string GetAddonConfigName(const api::AddonInstall& addonInstall,
                               const api::ClusterAddon& clusterAddon);

}  // namespace drel::addons
