// The catalogue: add-ons, their releases, and the default-values template of a
// release's configuration schema.

#include "addons/drel_client.h"
#include "addons/status.h"
#include "schema/defaulting.h"

namespace drel::addons {
namespace {

// Flattens one release into a table row. The package and the configuration definition are optional
// in the spec, so each is tested before it is read; when one is absent, its two columns keep the
// values that AvailableAddonInfo starts with.
AvailableAddonInfo releaseInfo(const api::AddonRelease& r) {
  AvailableAddonInfo info{.AddonName = r.spec.addonRef.name,
                          .Namespace = r.metadata.namespace_,
                          .Version = r.spec.version,
                          .AddonReleaseName = r.metadata.name};
  if (r.spec.package) {
    info.PackageName = r.spec.package->refName;
    info.PackageVersion = r.spec.package->version;
  }
  if (r.spec.addonConfigDefinitionRef) {
    info.AddonConfigDefinitionName = r.spec.addonConfigDefinitionRef->name;
    info.AddonConfigDefinitionNamespace = r.spec.addonConfigDefinitionRef->namespace_;
  }
  return info;
}

}  // namespace

// Only the failure to get a client is wrapped here. A listing error already carries its own
// context from ListAddonObjectsWithClient and goes up unchanged.
util::Result<std::vector<AddonObjectInfo>> DrelClient::ListAddonObjects() {
  auto c = getClusterClient();
  if (!c) return util::Fail(util::Wrap(c.error(), "when listing available addon objects"));
  return ListAddonObjectsWithClient(**c, PublicListOptions());
}

// Gives one row per Addon in the order of the list. The caller's options choose the namespace,
// which the error text also names. An empty list is a success with no rows.
util::Result<std::vector<AddonObjectInfo>> DrelClient::ListAddonObjectsWithClient(
    kube::Client& c, const kube::ListOptions& listOptions) {
  api::AddonList list;
  if (auto st = c.ListResources(list, listOptions); !st) {
    return util::Fail(util::Wrapf(st.error(),
                                  "unable to get the list of addon objects in the namespace {}",
                                  listOptions.Namespace));
  }
  std::vector<AddonObjectInfo> rows;
  rows.reserve(list.items.size());
  for (const auto& a : list.items) {
    rows.push_back(AddonObjectInfo{.AddonName = a.metadata.name,
                                   .Namespace = a.metadata.namespace_,
                                   .Description = a.spec.description,
                                   .Internal = InternalValue(&a)});
  }
  return rows;
}

// Takes no namespace because the read is fixed to api::PublicNamespace, so an Addon of the same
// name elsewhere is not found by it.
util::Result<api::Addon> DrelClient::GetAddonObjectsWithClient(kube::Client& c,
                                                               const std::string& addonName) {
  api::Addon addon;
  if (auto st = c.GetResource(addon, addonName, std::string(api::PublicNamespace)); !st) {
    return util::Fail(util::Wrapf(st.error(), "unable to get the addon object {}", addonName));
  }
  return addon;
}

util::Result<std::vector<AvailableAddonInfo>> DrelClient::ListAvailableAddons(
    const GetAvailableAddonOptions& o) {
  auto c = getClusterClient();
  if (!c) return util::Fail(util::Wrap(c.error(), "when listing available addons"));
  return GetAvailableAddonObjects(**c, o.AddonName);
}

// The name is not part of the list request: all releases of the public namespace are fetched and
// filtered here by exact comparison. With releases a 1.0, a 1.1 and b 2.0, the name "a" gives two
// rows, an empty name gives three, and "c" gives an empty vector, which is a success and not an
// error.
util::Result<std::vector<AvailableAddonInfo>> DrelClient::GetAvailableAddonObjects(
    kube::Client& c, const std::string& addonName) {
  api::AddonReleaseList list;
  if (auto st = c.ListResources(list, PublicListOptions()); !st) {
    return util::Fail(util::Wrapf(st.error(),
                                  "unable to get the list of available addons in the namespace {}",
                                  api::PublicNamespace));
  }
  std::vector<AvailableAddonInfo> rows;
  for (const auto& r : list.items) {
    if (!addonName.empty() && r.spec.addonRef.name != addonName) continue;
    rows.push_back(releaseInfo(r));
  }
  return rows;
}

// Chooses between two lookups. A release name leads to one direct read, whose result is then
// checked against the add-on name and version; without it, the list is searched by name and
// version. Both return the release with a text that stays empty unless o.ExportConfigSchema is
// set.
util::Result<std::pair<api::AddonRelease, std::string>> DrelClient::DescribeAvalAddon(
    const DescribeAvalAddonOptions& o) {
  auto c = getClusterClient();
  if (!c) {
    return util::Fail(util::Wrapf(
        c.error(), "unable to get cluster client while getting the available addon {} details",
        o.Name));
  }
  if (!o.AddonReleaseName.empty()) {
    return DescribeAddonReleaseWithClient(**c, o.Name, o.Version, o.AddonReleaseName,
                                          o.ExportConfigSchema);
  }
  return DescribeAvalAddonWithClient(**c, o.Name, o.Version, o.AddonReleaseName,
                                     o.ExportConfigSchema);
}

// The release name alone picks the object; name and version serve only to check it.
util::Result<std::pair<api::AddonRelease, std::string>> DrelClient::DescribeAddonReleaseWithClient(
    kube::Client& c, const std::string& name, const std::string& version,
    const std::string& releaseName, bool exportConfigSchema) {
  api::AddonRelease release;
  if (auto st = c.GetResource(release, releaseName, std::string(api::PublicNamespace)); !st) {
    return util::Fail(
        util::Wrapf(st.error(), "when getting the addonRelease with name {}", releaseName));
  }
  // Runs before any configuration is read, so that a release which does not fit the requested
  // add-on and version ends the call here. The error is passed on without a further prefix.
  if (auto st = CheckReleaseMatches(release, releaseName, name, version); !st) {
    return util::Fail(std::move(st.error()));
  }
  // Without the export the definition is never looked at, so a release that has no configuration
  // definition can still be described. With the export that same release is an error in
  // DescribeAddonConfigWithClient.
  if (!exportConfigSchema) return std::pair{std::move(release), std::string()};
  return DescribeAddonConfigWithClient(c, release);
}

// The release is found by exact add-on name and version, both always
// compared: the first match in the server's order wins.
util::Result<std::pair<api::AddonRelease, std::string>> DrelClient::DescribeAvalAddonWithClient(
    kube::Client& c, const std::string& name, const std::string& version,
    const std::string& releaseName, bool exportConfigSchema) {
  // The release name takes the other road (DescribeAddonReleaseWithClient); the
  // parameter keeps both lookups' signatures alike.
  (void)releaseName;
  api::AddonReleaseList list;
  if (auto st = c.ListResources(list, PublicListOptions()); !st) {
    return util::Fail(util::Wrap(st.error(), "when getting all the available addons"));
  }
  api::AddonRelease* release = FirstReleaseOf(list.items, name, version);
  // A null pointer means that no release has both the name and the version. It must be ruled out
  // before the dereferences below.
  if (release == nullptr)
    return util::Failf("can not get the addon {} with version {}", name, version);
  if (!exportConfigSchema) return std::pair{std::move(*release), std::string()};
  return DescribeAddonConfigWithClient(c, *release);
}

// Pairs the release with its default-values text. The release comes in as a const reference and is
// copied into the result, so the caller's object stays intact.
util::Result<std::pair<api::AddonRelease, std::string>> DrelClient::DescribeAddonConfigWithClient(
    kube::Client& c, const api::AddonRelease& release) {
  const auto& ref = release.spec.addonConfigDefinitionRef;
  // The reference is optional in the spec. A caller reaches this point only after asking for the
  // values, so its absence is an error and not an empty text.
  if (!ref) return util::Failf("can not get default config values for the addon");
  auto values = DescribeAddonConfigDefWithClient(c, ref->name, ref->namespace_);
  if (!values) {
    return util::Fail(util::Wrapf(values.error(),
                                  "when getting the AddonConfigDefinition {} under namespace {}",
                                  ref->name, ref->namespace_));
  }
  return std::pair{release, std::move(*values)};
}

// The definition's namespace may be empty: the read then uses the kubeconfig
// context's namespace.
util::Result<std::string> DrelClient::DescribeAddonConfigDefWithClient(
    kube::Client& c, const std::string& definitionName, const std::string& definitionNs) {
  api::AddonConfigDefinition definition;
  if (auto st = c.GetResource(definition, definitionName, definitionNs); !st) {
    return util::Fail(
        util::Wrapf(st.error(), "when getting AddonConfigDefinition with name {}", definitionName));
  }
  // An absent schema and one with empty text are treated alike, before Parse is tried. The message
  // takes the namespace from the object that was read, because definitionNs may be empty and would
  // then not say where the definition was found.
  const auto& raw = definition.spec.schema.openAPIV3Schema;
  if (!raw || raw->raw.empty()) {
    return util::Failf("AddonConfigDefinition {}/{} has no schema", definition.metadata.namespace_,
                       definitionName);
  }
  auto schema = raw->Parse();
  if (!schema) return util::Fail(std::move(schema.error()));
  // The parsed schema becomes the text of default values, which callers get unchanged. Errors of
  // the parsing and of this step are returned without added context here;
  // DescribeAddonConfigWithClient adds the definition's name and namespace.
  auto values = schema::DefaultValuesFromSchema(*schema);
  if (!values) return values;
  // An empty template is turned into an error, so a successful result always has text in it.
  // Callers can therefore read an empty string in the described pair as "not asked for".
  if (values->empty()) return util::Failf("no user configurable values");
  return values;
}

}  // namespace drel::addons
