#include "commands/render.h"

#include "output/output.h"

namespace drel::commands {

using util::Json;

void renderRecords(std::ostream& out, const std::string& output, const Json& records,
                   const std::vector<std::string>& headers,
                   const std::vector<std::vector<Json>>& rows) {
  if (output == output::kJSONOutputType || output == output::kYAMLOutputType) {
    output::NewObjectWriter(out, output, records)->Render();
    return;
  }
  auto w = output::NewOutputWriterWithOptions(out, output, {output::WithAutoStringify()}, headers);
  for (const auto& row : rows) w->AddRow(row);
  w->Render();
}

std::size_t renderInstallAddons(std::ostream& out,
                                const std::vector<addons::InstalledAddonInfo>& items,
                                bool showInternal, const std::string& output) {
  using I = addons::InstalledAddonInfo;
  AddonListFuncs<I> f{
      .internal = [](const I& i) { return i.Internal; },
      .row =
          [](const I& i) {
            return std::vector<Json>{i.AddonName, i.Namespace, i.AddonReleaseName,
                                     i.Paused,    i.Ready,     i.DeleteOrUpgrade};
          },
      .headers = {"ADDONNAME", "NAMESPACE", "ADDONRELEASENAME", "PAUSED", "READY",
                  "DELETE/UPGRADE"},
      .internalValue = [](const I& i) { return Json(i.Internal); },
  };
  return runListAddonsUnified(out, items, showInternal, output, f);
}

std::size_t renderAddonObjects(std::ostream& out, const std::vector<addons::AddonObjectInfo>& items,
                               bool showInternal, const std::string& output) {
  using I = addons::AddonObjectInfo;
  AddonListFuncs<I> f{
      .internal = [](const I& i) { return i.Internal; },
      .row =
          [](const I& i) {
            return std::vector<Json>{i.Namespace, i.AddonName, i.Description};
          },
      .headers = {"NAMESPACE", "ADDONNAME", "DESCRIPTION"},
      .internalValue = [](const I& i) { return Json(i.Internal); },
  };
  return runListAddonsUnified(out, items, showInternal, output, f);
}

std::string packageCell(const addons::AvailableAddonInfo& info) {
  if (info.PackageName.empty()) return "";
  return info.PackageName + "/" + info.PackageVersion;
}

void renderAvailableAddons(std::ostream& out, const std::vector<addons::AvailableAddonInfo>& items,
                           const std::string& output) {
  using I = addons::AvailableAddonInfo;
  renderDirect<I>(out, items, output,
                  {"NAMESPACE", "ADDONNAME", "VERSION", "ADDON-RELEASE-NAME", "PACKAGE"},
                  [](const I& i) {
                    return std::vector<Json>{i.Namespace, i.AddonName, i.Version,
                                             i.AddonReleaseName, packageCell(i)};
                  });
}

void renderAvailableReleases(std::ostream& out,
                             const std::vector<addons::AvailableAddonInfo>& items,
                             const std::string& output) {
  using I = addons::AvailableAddonInfo;
  renderDirect<I>(out, items, output,
                  {"NAMESPACE", "ADDON-RELEASE-NAME", "ADDONNAME", "VERSION", "PACKAGE"},
                  [](const I& i) {
                    return std::vector<Json>{i.Namespace, i.AddonReleaseName, i.AddonName,
                                             i.Version, packageCell(i)};
                  });
}

void renderAddonRepositories(std::ostream& out,
                             const std::vector<addons::AddonRepositoryInfo>& items,
                             const std::string& output) {
  using I = addons::AddonRepositoryInfo;
  renderDirect<I>(out, items, output, {"NAME", "NAMESPACE", "SOURCE"}, [](const I& i) {
    return std::vector<Json>{i.Name, i.Namespace, i.URL};
  });
}

void renderInstalledAddonRepos(std::ostream& out,
                               const std::vector<addons::InstalledAddonRepoInfo>& items,
                               const std::string& output) {
  using I = addons::InstalledAddonRepoInfo;
  renderDirect<I>(out, items, output, {"NAME", "NAMESPACE", "ADDONREPOSITORY", "READY"},
                  [](const I& i) {
                    return std::vector<Json>{i.Name, i.Namespace, i.AddonRepoName, i.Ready};
                  });
}

}  // namespace drel::commands
