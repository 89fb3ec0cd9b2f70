/*
 * Declares the add-on object kinds and the records nested in their spec and status, all as plain
 * value types with no parsing of their own. The table-driven code in fields.cpp moves them to and
 * from JSON; what it finds under keys that have no member goes into a record's unknown member, to
 * be written back later. The kinds at the end are built from the spec and status records above
 * them and point at one another by name through the small reference records. Presence matters
 * throughout: a plain member cannot tell an absent key from a default value, while a std::optional
 * one can.
 */
#pragma once

// The add-on kinds (group addons.drel.dev, version v1alpha1) and their nested
// records. Fields declared std::optional may be absent, which is distinct from
// an empty value; required lists are std::optional too, so that a list never
// filled writes null while an empty one read from the server writes [].

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/common.h"
#include "api/meta.h"
#include "api/names.h"
#include "api/object.h"
#include "api/scheme.h"

namespace drel::api {

// String types whose legal values belong to the add-on controllers.
using VersionConstraints = std::string;
using ClusterUpgradeStage = std::string;
using WaitStrategy = std::string;
using CrossNamespacePolicy = std::string;
using StopMatchingBehavior = std::string;
using TypeScope = std::string;
using OutputReferenceType = std::string;

// ---- references ----

struct AddonRef {
  std::string name{};
  // Optional here, unlike in the macro-made references below, so code that reads it must handle a
  // reference with no namespace.
  std::optional<std::string> namespace_{};
  // Holds the JSON keys that no field declares. DecodeFields refills it and EncodeFields writes it
  // back when its options ask for that, so reading an object and writing it again keeps data this
  // program has no member for. It must stay a JSON object: EncodeFields skips any other type. The
  // same holds for unknown in the records below.
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonRef)
};

// A reference whose name and namespace are both always written.
#define DREL_API_NAMESPACED_REF(R)             \
  struct R {                                   \
    std::string name;                          \
    std::string namespace_;                    \
    util::Json unknown = util::Json::object(); \
    DREL_API_RECORD(R)                         \
  };
// The macro makes distinct types with identical members, so the compiler rejects, say, an
// AddonInstallRef variable passed where an AddonReleaseRef is expected. A plain alias would allow
// the mix-up.
DREL_API_NAMESPACED_REF(AddonReleaseRef)
DREL_API_NAMESPACED_REF(AddonInstallRef)
DREL_API_NAMESPACED_REF(AddonRepositoryRef)
DREL_API_NAMESPACED_REF(AddonConfigDefinitionRef)
DREL_API_NAMESPACED_REF(ServiceAccountTokenSecretRef)
DREL_API_NAMESPACED_REF(KubeconfigSecretRef)
#undef DREL_API_NAMESPACED_REF

struct AddonReleaseFilterRef {
  std::string name{};
  std::optional<std::string> namespace_{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonReleaseFilterRef)
};

// Picks releases by reference, by labels, or both. The type allows neither to be set, so a reader
// has to decide what an empty filter means.
struct AddonReleasesFilter {
  std::optional<AddonReleaseFilterRef> ref{};
  std::optional<LabelSelector> selector{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonReleasesFilter)
};

// The fields of AddonReleaseRef inline, plus the generation observed.
struct AvailableAddonRelease {
  std::string name{};
  std::string namespace_{};
  // A plain number, so 0 also stands for a key that was not there. AddonConfigStatus uses an
  // optional where the two must differ.
  int64_t observedGeneration = 0;
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AvailableAddonRelease)
};

// The fields of AddonInstallRef inline, plus the generation observed.
struct ClusterAddonCandidateAddonInstall {
  std::string name{};
  std::string namespace_{};
  int64_t observedGeneration = 0;
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(ClusterAddonCandidateAddonInstall)
};

// The expression is carried as text and is not parsed or checked here.
struct ClusterConstraints {
  std::string expression{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(ClusterConstraints)
};

// Three independent criteria, each of which may be missing. An unset selector is not the same as a
// set one with no labels and no expressions, so test for presence before looking inside.
struct ClusterSelector {
  std::optional<LabelSelector> selector{};
  std::optional<LabelSelector> namespaceSelector{};
  std::optional<ClusterConstraints> constraints{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(ClusterSelector)
};

struct Package {
  std::string refName{};
  std::string version{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(Package)
};

// Wraps the reference in a record of its own, so a dependency is an object that contains a
// reference, not the reference's fields inline as in AvailableAddonRelease.
struct DependsOnAddon {
  AddonRef addonRef{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(DependsOnAddon)
};

// Stage and wait are aliases of std::string, so the compiler accepts any text and a value this
// program does not know is carried along unchanged. Code that branches on them needs a default
// case.
struct UpgradeStrategy {
  ClusterUpgradeStage stage{};
  std::optional<WaitStrategy> wait{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(UpgradeStrategy)
};

struct FetchStowboxBundle {
  std::string imageURL{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(FetchStowboxBundle)
};

// The bundle is held by value, so reading stowboxBundle.imageURL needs no presence check; a bundle
// that was not given shows up as an empty URL.
struct AddonRepositoryFetch {
  FetchStowboxBundle stowboxBundle{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonRepositoryFetch)
};

struct AccessPolicy {
  // 0 when the key is absent, so a policy without an order cannot be told from one that asks for
  // 0.
  int32_t order = 0;
  std::string targetNamespace{};
  std::vector<PolicyRule> rules{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AccessPolicy)
};

struct AddonInstallPermissionSpec {
  std::vector<AccessPolicy> accessPolicies{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonInstallPermissionSpec)
};

struct DependencyConstraint {
  // The trailing underscore is there because operator is a C++ keyword, as are namespace and
  // template. The JSON key is the text given in the field table, not the member's name, so the
  // underscore does not reach the wire.
  std::string operator_{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(DependencyConstraint)
};

// Can hold a fixed name and a label selector at once; nothing in the type makes them exclusive. A
// name that was not given reads as "", while a missing selector is an unset optional.
struct TemplateInputResource {
  std::string inputName{};
  std::string apiVersion{};
  std::string kind{};
  std::string name{};
  std::string namespace_{};
  TypeScope scope{};
  std::optional<LabelSelector> selector{};
  std::vector<DependencyConstraint> constraints{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(TemplateInputResource)
};

// Has no namespace member, which is why its form of TemplateOutputResource::Key has three parts
// and the target-cluster form has four.
struct SupervisorNamespaceOutput {
  std::string apiVersion{};
  std::string kind{};
  std::string name{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(SupervisorNamespaceOutput)
};

struct TargetClusterOutput {
  std::string apiVersion{};
  std::string kind{};
  std::string name{};
  std::string namespace_{};
  TypeScope scope{};
  OutputReferenceType referenceType{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(TargetClusterOutput)
};

// Both outputs may be set, and then Key describes the supervisor one alone, so two records that
// differ only in their target-cluster output share a key. For example, apiVersion "v1", kind
// "Secret" and name "creds" give "v1/Secret/creds"; as a target-cluster output in namespace "web"
// they give "v1/Secret/creds/web".
struct TemplateOutputResource {
  std::optional<SupervisorNamespaceOutput> supervisorNamespaceOutput{};
  std::optional<TargetClusterOutput> targetClusterOutput{};
  // Takes no part in Key, so a change of template text alone does not change an output's identity.
  std::string template_{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(TemplateOutputResource)

  // Identity of the output: "apiVersion/kind/name" of the supervisor-namespace
  // output when present, else "apiVersion/kind/name/namespace" of the
  // target-cluster output, else "".
  std::string Key() const;
};

struct FieldError {
  std::string field{};
  std::string type{};
  std::string detail{};
  // Text whatever JSON type the rejected value had, so it suits messages and not comparison with
  // the original value.
  std::string badValue{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(FieldError)
};

// The type permits neither reference or both, so code that uses it must pick an order and handle
// the case where none is set.
struct ServiceAccountTargetRef {
  std::optional<ServiceAccountTokenSecretRef> tokenSecretRef{};
  std::optional<KubeconfigSecretRef> kubeconfigSecretRef{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(ServiceAccountTargetRef)
};

// ---- spec and status records ----

struct AddonSpec {
  std::string description{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonSpec)
};

struct AddonReleaseSpec {
  AddonRef addonRef{};
  std::string version{};
  std::optional<Package> package{};
  std::optional<AddonConfigDefinitionRef> addonConfigDefinitionRef{};
  // This and the two constraints below are separate and unparsed; VersionConstraints is only
  // another name for std::string.
  std::optional<VersionConstraints> kubernetesVersionConstraints{};
  std::optional<VersionConstraints> sourceVersionConstraints{};
  std::optional<VersionConstraints> destinationVersionConstraints{};
  // A plain vector cannot tell an absent list from an empty one. Where that difference has to
  // survive a round trip, the list is a std::optional, as in AddonInstallSpec::clusters.
  std::vector<DependsOnAddon> dependsOn{};
  std::optional<UpgradeStrategy> upgradeStrategy{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonReleaseSpec)
};

struct AddonRepositorySpec {
  std::string targetRepositoryName{};
  std::string version{};
  AddonRepositoryFetch fetch{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonRepositorySpec)
};

struct AddonRepositoryStatus {
  std::vector<Condition> conditions{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonRepositoryStatus)
};

struct AddonRepositoryInstallSpec {
  AddonRepositoryRef addonRepositoryRef{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonRepositoryInstallSpec)
};

// Readers have to allow for a missing list here, unlike in AddonRepositoryStatus. ConditionsOf
// does so by giving an empty list in its place.
struct AddonRepositoryInstallStatus {
  std::optional<std::vector<Condition>> conditions{};  // absent differs from []
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonRepositoryInstallStatus)
};

struct AddonInstallSpec {
  AddonRef addonRef{};
  // Left unset, this is written as null. Code that builds a spec without selectors must assign an
  // empty vector if the server is to receive [].
  std::optional<std::vector<ClusterSelector>> clusters{};  // required
  CrossNamespacePolicy crossNamespaceSelection{};
  std::optional<std::string> addonConfigNameTemplate{};
  std::optional<AddonReleasesFilter> releaseFilter{};
  bool paused = false;
  StopMatchingBehavior stopMatchingBehavior{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonInstallSpec)
};

struct AddonInstallStatus {
  std::vector<Condition> conditions{};
  std::vector<AvailableAddonRelease> availableAddonReleases{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonInstallStatus)
};

struct AddonConfigSpec {
  std::optional<AddonConfigDefinitionRef> addonConfigDefinitionRef{};
  std::optional<std::string> clusterName{};
  // Raw JSON, because no C++ type here describes its shape. Unset means no values were given,
  // which differs from an empty object.
  std::optional<RawJSON> values{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonConfigSpec)
};

struct AddonConfigStatus {
  std::vector<Condition> conditions{};
  std::string clusterServiceAccount{};
  std::vector<FieldError> fieldErrors{};
  // Optional, unlike the int64_t members of the same name above, so a status that has not observed
  // a generation differs from one that observed 0.
  std::optional<int64_t> observedGeneration{};
  std::optional<std::string> observedSchemaUID{};
  // AddonConfig::SetOutputRef rebuilds this list with empty templates, so do not look for template
  // text in entries it made.
  std::vector<TemplateOutputResource> outputRef{};
  std::string outputHash{};
  std::string outputLastUpdated{};  // RFC 3339; "" writes null
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonConfigStatus)
};

struct AddonConfigDefinitionSpec {
  // Held by value, so it exists even when no schema was given; check the optional openAPIV3Schema
  // inside it.
  CustomResourceValidation schema{};
  std::vector<TemplateInputResource> templateInputResources{};
  // Follows the same rule as AddonInstallSpec::clusters: unset writes null, an empty vector writes
  // [].
  std::optional<std::vector<TemplateOutputResource>> templateOutputResources{};  // required
  std::optional<AddonInstallPermissionSpec> addonInstallPermission{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(AddonConfigDefinitionSpec)
};

struct ClusterAddonSpec {
  std::string clusterName{};
  AddonRef addonRef{};
  bool paused = false;
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(ClusterAddonSpec)
};

// Many installs may be candidates, but at most one is active. The type does not tie the two
// together, so the active install need not appear in the candidate list.
struct ClusterAddonStatus {
  std::optional<std::vector<Condition>> conditions{};  // absent differs from []
  std::vector<ClusterAddonCandidateAddonInstall> candidateAddonInstalls{};
  std::optional<AddonInstallRef> activeAddonInstall{};
  std::optional<AddonReleaseRef> releaseRef{};
  std::optional<std::string> addonConfigName{};
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(ClusterAddonStatus)
};

struct ServiceAccountExportSpec {
  std::string clusterName{};
  std::vector<PolicyRule> rules{};
  ServiceAccountTargetRef target{};  // key "serviceAccountTargetRef"
  bool paused = false;
  util::Json unknown = util::Json::object();
  DREL_API_RECORD(ServiceAccountExportSpec)
};

// ---- kinds ----

#define DREL_API_ADDON_TYPE(K, resource) \
  static constexpr TypeInfo kType{AddonGroup, AddonVersion, #K, resource, true};

// Has no status member, so a status key sent by the server ends up in unknown. AddonRelease,
// AddonConfigDefinition and ServiceAccountExport are alike in this.
struct Addon {
  // The macro turns the struct's name into the kind text through #K, so renaming the struct
  // changes the kind used with the server. The plural resource is typed by hand and has to be kept
  // in step. The macro's final true marks the kind as namespaced.
  DREL_API_ADDON_TYPE(Addon, "addons")
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  AddonSpec spec{};
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(Addon)
};

struct AddonRelease {
  DREL_API_ADDON_TYPE(AddonRelease, "addonreleases")
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  AddonReleaseSpec spec{};
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(AddonRelease)
};

struct AddonRepository {
  DREL_API_ADDON_TYPE(AddonRepository, "addonrepositories")
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  AddonRepositorySpec spec{};
  AddonRepositoryStatus status{};
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(AddonRepository)
};

struct AddonRepositoryInstall {
  DREL_API_ADDON_TYPE(AddonRepositoryInstall, "addonrepositoryinstalls")
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  AddonRepositoryInstallSpec spec{};
  AddonRepositoryInstallStatus status{};
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(AddonRepositoryInstall)
};

struct AddonInstall {
  DREL_API_ADDON_TYPE(AddonInstall, "addoninstalls")
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  AddonInstallSpec spec{};
  AddonInstallStatus status{};
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(AddonInstall)

  const std::vector<Condition>& GetConditions() const { return status.conditions; }
  // Replaces the whole list. To change one condition, copy the result of GetConditions, edit the
  // copy and pass it here. Taking the list by value lets a caller move it in without a copy.
  void SetConditions(std::vector<Condition> c) { status.conditions = std::move(c); }
};

struct AddonConfig {
  DREL_API_ADDON_TYPE(AddonConfig, "addonconfigs")
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  AddonConfigSpec spec{};
  AddonConfigStatus status{};
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(AddonConfig)

  const std::vector<Condition>& GetConditions() const { return status.conditions; }
  void SetConditions(std::vector<Condition> c) { status.conditions = std::move(c); }
  // Replaces status.outputRef with one element per input that keeps only the
  // two output references, with an empty template.
  void SetOutputRef(const std::vector<TemplateOutputResource>& outputs);
};

struct AddonConfigDefinition {
  DREL_API_ADDON_TYPE(AddonConfigDefinition, "addonconfigdefinitions")
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  AddonConfigDefinitionSpec spec{};
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(AddonConfigDefinition)
};

// Its condition list may be absent, yet the accessors have the same signatures as those of
// AddonInstall and AddonConfig, so code written against them works with all three.
struct ClusterAddon {
  DREL_API_ADDON_TYPE(ClusterAddon, "clusteraddons")
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  ClusterAddonSpec spec{};
  ClusterAddonStatus status{};
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(ClusterAddon)

  const std::vector<Condition>& GetConditions() const { return ConditionsOf(status.conditions); }
  // Makes the list present even when c is empty, so this cannot bring back the absent state; reset
  // status.conditions for that. GetConditions shows no difference between the two.
  void SetConditions(std::vector<Condition> c) { status.conditions = std::move(c); }
};

struct ServiceAccountExport {
  DREL_API_ADDON_TYPE(ServiceAccountExport, "serviceaccountexports")
  std::string kind{};
  std::string apiVersion{};
  ObjectMeta metadata{};
  ServiceAccountExportSpec spec{};
  util::Json unknown = util::Json::object();
  DREL_API_OBJECT(ServiceAccountExport)
};

#undef DREL_API_ADDON_TYPE

using AddonList = List<Addon>;
using AddonReleaseList = List<AddonRelease>;
using AddonRepositoryList = List<AddonRepository>;
using AddonRepositoryInstallList = List<AddonRepositoryInstall>;
using AddonInstallList = List<AddonInstall>;
using AddonConfigList = List<AddonConfig>;
using AddonConfigDefinitionList = List<AddonConfigDefinition>;
using ClusterAddonList = List<ClusterAddon>;
using ServiceAccountExportList = List<ServiceAccountExport>;

}  // namespace drel::api
