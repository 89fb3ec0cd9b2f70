/*
 * Ties the C++ members of the add-on API types to their JSON keys. Each Fields() returns a table
 * that pairs a key with a pointer to member and marks it with a helper such as Required or
 * Optional. The tables are function-local statics, built on the first call and then shared by
 * reference, so they need no set-up order among themselves. Macros write the tables that share a
 * shape: the namespaced references and the top-level kinds. Two further methods handle template
 * outputs: one builds a text key for an output, the other records outputs in an AddonConfig's
 * status without their templates.
 */
#include "api/addons.h"

#include <fmt/format.h>

namespace drel::api {

// The namespace is Optional here, unlike in the references made by the macro below. The member is
// called namespace_ because namespace is a C++ keyword; the JSON key has no underscore.
const FieldTable<AddonRef>& AddonRef::Fields() {
  static const FieldTable<AddonRef> t{
      Required("name", &AddonRef::name),
      Optional("namespace", &AddonRef::namespace_),
  };
  return t;
}

// Serves reference types that have both a name and a namespace_ member and need both keys. A
// reference whose namespace may be left out needs its own table, as AddonRef and
// AddonReleaseFilterRef have.
#define DREL_API_NAMESPACED_REF_FIELDS(R)      \
  const FieldTable<R>& R::Fields() {           \
    static const FieldTable<R> t{              \
        Required("name", &R::name),            \
        Required("namespace", &R::namespace_), \
    };                                         \
    return t;                                  \
  }
DREL_API_NAMESPACED_REF_FIELDS(AddonReleaseRef)
DREL_API_NAMESPACED_REF_FIELDS(AddonInstallRef)
DREL_API_NAMESPACED_REF_FIELDS(AddonRepositoryRef)
DREL_API_NAMESPACED_REF_FIELDS(AddonConfigDefinitionRef)
DREL_API_NAMESPACED_REF_FIELDS(ServiceAccountTokenSecretRef)
DREL_API_NAMESPACED_REF_FIELDS(KubeconfigSecretRef)
#undef DREL_API_NAMESPACED_REF_FIELDS

const FieldTable<AddonReleaseFilterRef>& AddonReleaseFilterRef::Fields() {
  // Written out instead of using the macro above, because the namespace is Optional in a filter's
  // reference.
  static const FieldTable<AddonReleaseFilterRef> t{
      Required("name", &AddonReleaseFilterRef::name),
      Optional("namespace", &AddonReleaseFilterRef::namespace_),
  };
  return t;
}

// The table does not make ref and selector exclude each other. UpgradeAddonInstallWithClient
// chooses by the selector: when one is set it is replaced, otherwise ref is written.
const FieldTable<AddonReleasesFilter>& AddonReleasesFilter::Fields() {
  static const FieldTable<AddonReleasesFilter> t{
      Optional("ref", &AddonReleasesFilter::ref),
      Optional("selector", &AddonReleasesFilter::selector),
  };
  return t;
}

// By Kubernetes convention, observedGeneration is the metadata.generation of the object that was
// last taken into account, so a lower number than the object's own means the entry is behind.
const FieldTable<AvailableAddonRelease>& AvailableAddonRelease::Fields() {
  static const FieldTable<AvailableAddonRelease> t{
      Required("name", &AvailableAddonRelease::name),
      Required("namespace", &AvailableAddonRelease::namespace_),
      Required("observedGeneration", &AvailableAddonRelease::observedGeneration),
  };
  return t;
}

// The keys equal those of AvailableAddonRelease, but a table holds pointers to members of one
// class, so each type needs its own.
const FieldTable<ClusterAddonCandidateAddonInstall>& ClusterAddonCandidateAddonInstall::Fields() {
  static const FieldTable<ClusterAddonCandidateAddonInstall> t{
      Required("name", &ClusterAddonCandidateAddonInstall::name),
      Required("namespace", &ClusterAddonCandidateAddonInstall::namespace_),
      Required("observedGeneration", &ClusterAddonCandidateAddonInstall::observedGeneration),
  };
  return t;
}

const FieldTable<ClusterConstraints>& ClusterConstraints::Fields() {
  static const FieldTable<ClusterConstraints> t{
      Optional("expression", &ClusterConstraints::expression),
  };
  return t;
}

// None of the three keys is Required, so a selector that sets none of them can be expressed; code
// that reads one has to decide what that means.
const FieldTable<ClusterSelector>& ClusterSelector::Fields() {
  static const FieldTable<ClusterSelector> t{
      Optional("selector", &ClusterSelector::selector),
      Optional("namespaceSelector", &ClusterSelector::namespaceSelector),
      Optional("constraints", &ClusterSelector::constraints),
  };
  return t;
}

// Both keys are Required here while "package" itself is Optional in AddonReleaseSpec: a release
// has no package at all or one with a name and a version.
const FieldTable<Package>& Package::Fields() {
  static const FieldTable<Package> t{
      Required("refName", &Package::refName),
      Required("version", &Package::version),
  };
  return t;
}

const FieldTable<DependsOnAddon>& DependsOnAddon::Fields() {
  static const FieldTable<DependsOnAddon> t{
      Required("addonRef", &DependsOnAddon::addonRef),
  };
  return t;
}

const FieldTable<UpgradeStrategy>& UpgradeStrategy::Fields() {
  static const FieldTable<UpgradeStrategy> t{
      Required("stage", &UpgradeStrategy::stage),
      Optional("wait", &UpgradeStrategy::wait),
  };
  return t;
}

const FieldTable<FetchStowboxBundle>& FetchStowboxBundle::Fields() {
  static const FieldTable<FetchStowboxBundle> t{
      Required("imageURL", &FetchStowboxBundle::imageURL),
  };
  return t;
}

// Required at each level down from AddonRepositorySpec, which gives the path fetch, stowboxBundle,
// imageURL. Another way to fetch would need this key to become Optional.
const FieldTable<AddonRepositoryFetch>& AddonRepositoryFetch::Fields() {
  static const FieldTable<AddonRepositoryFetch> t{
      Required("stowboxBundle", &AddonRepositoryFetch::stowboxBundle),
  };
  return t;
}

const FieldTable<AccessPolicy>& AccessPolicy::Fields() {
  static const FieldTable<AccessPolicy> t{
      Required("order", &AccessPolicy::order),
      Optional("targetNamespace", &AccessPolicy::targetNamespace),
      Optional("rules", &AccessPolicy::rules),
  };
  return t;
}

const FieldTable<AddonInstallPermissionSpec>& AddonInstallPermissionSpec::Fields() {
  static const FieldTable<AddonInstallPermissionSpec> t{
      Optional("accessPolicies", &AddonInstallPermissionSpec::accessPolicies),
  };
  return t;
}

// The member is operator_ because operator is a C++ keyword; the key stays "operator".
const FieldTable<DependencyConstraint>& DependencyConstraint::Fields() {
  static const FieldTable<DependencyConstraint> t{
      Required("operator", &DependencyConstraint::operator_),
  };
  return t;
}

// Only the input's own name, apiVersion and kind are Required. Neither "name" nor "selector" is,
// so code that looks up the input must allow for both being left out.
const FieldTable<TemplateInputResource>& TemplateInputResource::Fields() {
  static const FieldTable<TemplateInputResource> t{
      Required("inputName", &TemplateInputResource::inputName),
      Required("apiVersion", &TemplateInputResource::apiVersion),
      Required("kind", &TemplateInputResource::kind),
      Optional("name", &TemplateInputResource::name),
      Optional("namespace", &TemplateInputResource::namespace_),
      Optional("scope", &TemplateInputResource::scope),
      Optional("selector", &TemplateInputResource::selector),
      Optional("constraints", &TemplateInputResource::constraints),
  };
  return t;
}

// There is no namespace key here, unlike in TargetClusterOutput, which is why Key() gives this
// output three parts and the other one four.
const FieldTable<SupervisorNamespaceOutput>& SupervisorNamespaceOutput::Fields() {
  static const FieldTable<SupervisorNamespaceOutput> t{
      Required("apiVersion", &SupervisorNamespaceOutput::apiVersion),
      Required("kind", &SupervisorNamespaceOutput::kind),
      Required("name", &SupervisorNamespaceOutput::name),
  };
  return t;
}

const FieldTable<TargetClusterOutput>& TargetClusterOutput::Fields() {
  static const FieldTable<TargetClusterOutput> t{
      Required("apiVersion", &TargetClusterOutput::apiVersion),
      Required("kind", &TargetClusterOutput::kind),
      Required("name", &TargetClusterOutput::name),
      Optional("namespace", &TargetClusterOutput::namespace_),
      Optional("scope", &TargetClusterOutput::scope),
      Optional("referenceType", &TargetClusterOutput::referenceType),
  };
  return t;
}

// The table lets both outputs be set, or neither. Key() settles the first case by taking the
// supervisor namespace output.
const FieldTable<TemplateOutputResource>& TemplateOutputResource::Fields() {
  static const FieldTable<TemplateOutputResource> t{
      Optional("supervisorNamespaceOutput", &TemplateOutputResource::supervisorNamespaceOutput),
      Optional("targetClusterOutput", &TemplateOutputResource::targetClusterOutput),
      Required("template", &TemplateOutputResource::template_),
  };
  return t;
}

// Joins the parts with slashes: a supervisor output v1, Secret, db gives "v1/Secret/db", and a
// target cluster output in namespace apps gives "v1/Secret/db/apps". With an empty namespace the
// latter ends in a slash, "v1/Secret/db/", and still differs from the former. An apiVersion such
// as apps/v1 brings a slash of its own, so the key is fit for comparing but not for splitting back
// into parts.
std::string TemplateOutputResource::Key() const {
  if (supervisorNamespaceOutput) {
    const auto& o = *supervisorNamespaceOutput;
    return fmt::format("{}/{}/{}", o.apiVersion, o.kind, o.name);
  }
  if (targetClusterOutput) {
    const auto& o = *targetClusterOutput;
    return fmt::format("{}/{}/{}/{}", o.apiVersion, o.kind, o.name, o.namespace_);
  }
  // Entries with no output all share this empty key, so a map keyed by it would merge them.
  return "";
}

// The same four parts as a Kubernetes field error: the path, the kind of error, a detail text and
// the rejected value.
const FieldTable<FieldError>& FieldError::Fields() {
  static const FieldTable<FieldError> t{
      Required("field", &FieldError::field),
      Required("type", &FieldError::type),
      Optional("detail", &FieldError::detail),
      Optional("badValue", &FieldError::badValue),
  };
  return t;
}

// The table accepts both secrets, one or none; it does not enforce a choice.
const FieldTable<ServiceAccountTargetRef>& ServiceAccountTargetRef::Fields() {
  static const FieldTable<ServiceAccountTargetRef> t{
      Optional("tokenSecretRef", &ServiceAccountTargetRef::tokenSecretRef),
      Optional("kubeconfigSecretRef", &ServiceAccountTargetRef::kubeconfigSecretRef),
  };
  return t;
}

const FieldTable<AddonSpec>& AddonSpec::Fields() {
  static const FieldTable<AddonSpec> t{
      Required("description", &AddonSpec::description),
  };
  return t;
}

// The version is Required, and the upgrade code relies on it: it writes spec.version into the
// label selector of a release filter. The definition reference is Optional, and
// WarnValuesAgainstRelease checks nothing for a release without one.
const FieldTable<AddonReleaseSpec>& AddonReleaseSpec::Fields() {
  using S = AddonReleaseSpec;
  static const FieldTable<S> t{
      Required("addonRef", &S::addonRef),
      Required("version", &S::version),
      Optional("package", &S::package),
      Optional("addonConfigDefinitionRef", &S::addonConfigDefinitionRef),
      Optional("kubernetesVersionConstraints", &S::kubernetesVersionConstraints),
      Optional("sourceVersionConstraints", &S::sourceVersionConstraints),
      Optional("destinationVersionConstraints", &S::destinationVersionConstraints),
      Optional("dependsOn", &S::dependsOn),
      Optional("upgradeStrategy", &S::upgradeStrategy),
  };
  return t;
}

const FieldTable<AddonRepositorySpec>& AddonRepositorySpec::Fields() {
  static const FieldTable<AddonRepositorySpec> t{
      Required("targetRepositoryName", &AddonRepositorySpec::targetRepositoryName),
      Required("version", &AddonRepositorySpec::version),
      Required("fetch", &AddonRepositorySpec::fetch),
  };
  return t;
}

const FieldTable<AddonRepositoryStatus>& AddonRepositoryStatus::Fields() {
  static const FieldTable<AddonRepositoryStatus> t{
      Optional("conditions", &AddonRepositoryStatus::conditions),
  };
  return t;
}

const FieldTable<AddonRepositoryInstallSpec>& AddonRepositoryInstallSpec::Fields() {
  static const FieldTable<AddonRepositoryInstallSpec> t{
      Required("addonRepositoryRef", &AddonRepositoryInstallSpec::addonRepositoryRef),
  };
  return t;
}

// The conditions use OptionalList here and in ClusterAddonStatus, but Optional in the other status
// tables. The helper is chosen for each type, so a line copied between tables may not map the list
// in the same way.
const FieldTable<AddonRepositoryInstallStatus>& AddonRepositoryInstallStatus::Fields() {
  static const FieldTable<AddonRepositoryInstallStatus> t{
      OptionalList("conditions", &AddonRepositoryInstallStatus::conditions),
  };
  return t;
}

// The release filter is Optional, so readers must test it first; UpgradeAddonInstallWithClient
// creates one when it is absent. That method copies the whole spec, changes the filter and later
// compares the server's spec with its copy to learn whether a patch with a lost answer was
// applied.
const FieldTable<AddonInstallSpec>& AddonInstallSpec::Fields() {
  using S = AddonInstallSpec;
  static const FieldTable<S> t{
      Required("addonRef", &S::addonRef),
      Required("clusters", &S::clusters),
      Optional("crossNamespaceSelection", &S::crossNamespaceSelection),
      Optional("addonConfigNameTemplate", &S::addonConfigNameTemplate),
      Optional("releaseFilter", &S::releaseFilter),
      Optional("paused", &S::paused),
      Optional("stopMatchingBehavior", &S::stopMatchingBehavior),
  };
  return t;
}

const FieldTable<AddonInstallStatus>& AddonInstallStatus::Fields() {
  static const FieldTable<AddonInstallStatus> t{
      Optional("conditions", &AddonInstallStatus::conditions),
      Optional("availableAddonReleases", &AddonInstallStatus::availableAddonReleases),
  };
  return t;
}

// The values are one raw JSON member, not a table of their own, since their shape comes from the
// AddonConfigDefinition. An update replaces them whole.
const FieldTable<AddonConfigSpec>& AddonConfigSpec::Fields() {
  static const FieldTable<AddonConfigSpec> t{
      Optional("addonConfigDefinitionRef", &AddonConfigSpec::addonConfigDefinitionRef),
      Optional("clusterName", &AddonConfigSpec::clusterName),
      Optional("values", &AddonConfigSpec::values),
  };
  return t;
}

const FieldTable<AddonConfigStatus>& AddonConfigStatus::Fields() {
  using S = AddonConfigStatus;
  // outputRef is filled by SetOutputRef below. outputLastUpdated is the one key in these tables
  // that uses NullIfEmpty, so it should not be switched to Optional to match its neighbours.
  static const FieldTable<S> t{
      Optional("conditions", &S::conditions),
      Optional("clusterServiceAccount", &S::clusterServiceAccount),
      Optional("fieldErrors", &S::fieldErrors),
      Optional("observedGeneration", &S::observedGeneration),
      Optional("observedSchemaUID", &S::observedSchemaUID),
      Optional("outputRef", &S::outputRef),
      Optional("outputHash", &S::outputHash),
      NullIfEmpty("outputLastUpdated", &S::outputLastUpdated),
  };
  return t;
}

// The "schema" key is Required, yet the openAPIV3Schema inside it may still be absent or empty,
// and both callers in the validation code test for that.
const FieldTable<AddonConfigDefinitionSpec>& AddonConfigDefinitionSpec::Fields() {
  using S = AddonConfigDefinitionSpec;
  static const FieldTable<S> t{
      Required("schema", &S::schema),
      Optional("templateInputResources", &S::templateInputResources),
      Required("templateOutputResources", &S::templateOutputResources),
      Optional("addonInstallPermission", &S::addonInstallPermission),
  };
  return t;
}

const FieldTable<ClusterAddonSpec>& ClusterAddonSpec::Fields() {
  static const FieldTable<ClusterAddonSpec> t{
      Required("clusterName", &ClusterAddonSpec::clusterName),
      Required("addonRef", &ClusterAddonSpec::addonRef),
      Optional("paused", &ClusterAddonSpec::paused),
  };
  return t;
}

// The references are Optional and callers treat their absence differently. UpdateAddonInstall
// fails when new values are given and addonConfigName is unset, but only skips the schema warnings
// when releaseRef is unset.
const FieldTable<ClusterAddonStatus>& ClusterAddonStatus::Fields() {
  using S = ClusterAddonStatus;
  static const FieldTable<S> t{
      OptionalList("conditions", &S::conditions),
      Optional("candidateAddonInstalls", &S::candidateAddonInstalls),
      Optional("activeAddonInstall", &S::activeAddonInstall),
      Optional("releaseRef", &S::releaseRef),
      Optional("addonConfigName", &S::addonConfigName),
  };
  return t;
}

// The member is called target while its key is "serviceAccountTargetRef". Elsewhere in these
// tables key and member differ by no more than a trailing underscore.
const FieldTable<ServiceAccountExportSpec>& ServiceAccountExportSpec::Fields() {
  static const FieldTable<ServiceAccountExportSpec> t{
      Required("clusterName", &ServiceAccountExportSpec::clusterName),
      Optional("rules", &ServiceAccountExportSpec::rules),
      Required("serviceAccountTargetRef", &ServiceAccountExportSpec::target),
      Optional("paused", &ServiceAccountExportSpec::paused),
  };
  return t;
}

// The type header and metadata of every kind, then its spec (and status).
#define DREL_API_KIND_FIELDS(K, ...)            \
  const FieldTable<K>& K::Fields() {            \
    static const FieldTable<K> t{               \
        Optional("kind", &K::kind),             \
        Optional("apiVersion", &K::apiVersion), \
        Required("metadata", &K::metadata),     \
        __VA_ARGS__,                            \
    };                                          \
    return t;                                   \
  }
// The variable arguments let a kind pass its spec alone or its spec and status, as the comma
// between the two entries would otherwise split them into separate macro parameters. Whether the
// spec is Required differs from kind to kind, so it is stated in each use.
DREL_API_KIND_FIELDS(Addon, Optional("spec", &Addon::spec))
DREL_API_KIND_FIELDS(AddonRelease, Optional("spec", &AddonRelease::spec))
DREL_API_KIND_FIELDS(AddonRepository, Required("spec", &AddonRepository::spec),
                     Required("status", &AddonRepository::status))
DREL_API_KIND_FIELDS(AddonRepositoryInstall, Required("spec", &AddonRepositoryInstall::spec),
                     Required("status", &AddonRepositoryInstall::status))
DREL_API_KIND_FIELDS(AddonInstall, Optional("spec", &AddonInstall::spec),
                     Required("status", &AddonInstall::status))
DREL_API_KIND_FIELDS(AddonConfig, Required("spec", &AddonConfig::spec),
                     Required("status", &AddonConfig::status))
DREL_API_KIND_FIELDS(AddonConfigDefinition, Required("spec", &AddonConfigDefinition::spec))
DREL_API_KIND_FIELDS(ClusterAddon, Optional("spec", &ClusterAddon::spec),
                     Required("status", &ClusterAddon::status))
DREL_API_KIND_FIELDS(ServiceAccountExport, Optional("spec", &ServiceAccountExport::spec))
#undef DREL_API_KIND_FIELDS

void AddonConfig::SetOutputRef(const std::vector<TemplateOutputResource>& outputs) {
  // The list is built aside and moved in at the end, so the old status.outputRef stays intact
  // while outputs is read, even if outputs refers to it.
  std::vector<TemplateOutputResource> refs;
  refs.reserve(outputs.size());
  for (const auto& o : outputs) {
    // The template is left at its default, so the status records which objects are produced and
    // not how. Key() reads only the two copied members and gives the same text for the copy as for
    // the original.
    TemplateOutputResource r;
    r.supervisorNamespaceOutput = o.supervisorNamespaceOutput;
    r.targetClusterOutput = o.targetClusterOutput;
    refs.push_back(std::move(r));
  }
  // Replaces the earlier list instead of adding to it; an empty input leaves an empty list.
  status.outputRef = std::move(refs);
}

}  // namespace drel::api
