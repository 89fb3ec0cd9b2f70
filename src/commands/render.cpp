/*
 * Prints lists of records as tables or as JSON and YAML. Each public renderer supplies column
 * headers and a function that turns one record into a row, and the shared templates collect
 * pointers to the items to show and pass them to renderItems, which picks the form. Filtering
 * happens before that choice, so hidden items are missing from JSON and YAML as well. Items are
 * borrowed, not copied, and rendering finishes before each call returns. Headers and row cells are
 * matched by position only, so change them together.
 */
#include "commands/render.h"

#include <functional>

#include "output/output.h"

namespace drel::commands {

using util::Json;

namespace {

using Row = std::vector<Json>;

// The items as the format shows them: the records themselves for "json" and
// "yaml" (exactly these words), table rows for any other. Only the form that
// is shown is built: with thousands of items, holding both doubles the memory
// a listing takes.
template <typename T>
void renderItems(std::ostream& out, const std::string& output, const std::vector<const T*>& items,
                 std::vector<std::string> headers, const std::function<Row(const T&)>& row) {
  if (output == output::kJSONOutputType || output == output::kYAMLOutputType) {
    // Starting from an array makes an empty list render as an empty array rather than null.
    Json records = Json::array();
    for (const T* item : items) records.push_back(item->ToJSON());
    output::NewObjectWriter(out, output, std::move(records))->Render();
    return;
  }
  // The format is passed on because plain table, list table and unknown values all take this path.
  auto w = output::NewOutputWriterWithOptions(out, output, {output::WithAutoStringify()},
                                              std::move(headers));
  for (const T* item : items) w->AddRow(row(*item));
  w->Render();
}

// Every item, as the direct renderers show them.
template <typename T>
void renderDirect(std::ostream& out, const std::vector<T>& items, const std::string& output,
                  std::vector<std::string> headers, const std::function<Row(const T&)>& row) {
  // Pointers let the filtered and unfiltered paths share renderItems without copying records; they
  // stay valid because items is not changed meanwhile.
  std::vector<const T*> all;
  all.reserve(items.size());
  for (const T& item : items) all.push_back(&item);
  renderItems<T>(out, output, all, std::move(headers), row);
}

// The items whose internal marker is not "true"; every item with
// showInternal, which also adds the INTERNAL column. Returns the number shown.
template <typename T>
std::size_t renderAddons(std::ostream& out, const std::vector<T>& items, bool showInternal,
                         const std::string& output, std::vector<std::string> headers,
                         const std::function<Row(const T&)>& row) {
  std::vector<const T*> shown;
  for (const T& item : items) {
    // Only the exact text "true" hides an item. With markers "true", "" and "false" and
    // showInternal off, two items are shown and 2 is returned.
    if (showInternal || item.Internal != "true") shown.push_back(&item);
  }
  if (!showInternal) {
    renderItems<T>(out, output, shown, std::move(headers), row);
    return shown.size();
  }
  // The header goes last, and the wrapper below appends its cell last too, which keeps the two
  // aligned.
  headers.push_back("INTERNAL");
  // The explicit template argument lets the lambda convert to std::function, since T cannot be
  // deduced from a lambda. Capturing row by reference is fine because the wrapper is used only
  // during this call. JSON and YAML never call it, so the extra column affects tables alone.
  renderItems<T>(out, output, shown, std::move(headers), [&](const T& i) {
    Row r = row(i);
    r.push_back(Json(i.Internal));
    return r;
  });
  // Counted after filtering: a list holding only internal items gives 0 when showInternal is off.
  return shown.size();
}

}  // namespace

std::size_t renderInstallAddons(std::ostream& out,
                                const std::vector<addons::InstalledAddonInfo>& items,
                                bool showInternal, const std::string& output) {
  using I = addons::InstalledAddonInfo;
  return renderAddons<I>(
      out, items, showInternal, output,
      {"ADDONNAME", "NAMESPACE", "ADDONRELEASENAME", "PAUSED", "READY", "DELETE/UPGRADE"},
      [](const I& i) {
        // Cells follow the header order above; renderAddons adds the INTERNAL cell itself, so it
        // must not appear here.
        return Row{i.AddonName, i.Namespace, i.AddonReleaseName, i.Paused, i.Ready,
                   i.DeleteOrUpgrade};
      });
}

std::size_t renderAddonObjects(std::ostream& out, const std::vector<addons::AddonObjectInfo>& items,
                               bool showInternal, const std::string& output) {
  using I = addons::AddonObjectInfo;
  return renderAddons<I>(out, items, showInternal, output, {"NAMESPACE", "ADDONNAME", "DESCRIPTION"},
                         [](const I& i) { return Row{i.Namespace, i.AddonName, i.Description}; });
}

std::string packageCell(const addons::AvailableAddonInfo& info) {
  // Without this test an item with no package would show a bare "/". The version is not tested:
  // name "foo" with an empty version gives "foo/".
  if (info.PackageName.empty()) return "";
  return info.PackageName + "/" + info.PackageVersion;
}

void renderAvailableAddons(std::ostream& out, const std::vector<addons::AvailableAddonInfo>& items,
                           const std::string& output) {
  using I = addons::AvailableAddonInfo;
  // The package cell is computed for table rows only; JSON and YAML take whatever the record's
  // ToJSON gives.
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
  // Same records as renderAvailableAddons, but with the release name ahead of the add-on name and
  // version; the cells below are reordered to match.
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
  // The SOURCE column is filled from the URL field.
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
