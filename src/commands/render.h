#pragma once

// Rendering of the lists the list commands print: a text table (the default),
// a list table, JSON or YAML.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "addons/types.h"
#include "util/json.h"

namespace drel::commands {

// How the generic path sees one record type.
template <typename T>
struct AddonListFuncs {
  std::function<std::string(const T&)> internal;  // the item's internal marker
  std::function<std::vector<util::Json>(const T&)> row;
  std::vector<std::string> headers;
  std::function<util::Json(const T&)> internalValue;  // the INTERNAL column
};

// The items whose internal marker is not "true"; every item with showInternal.
template <typename T>
std::vector<T> filterAddons(const std::vector<T>& items, bool showInternal,
                            const std::function<std::string(const T&)>& internal) {
  if (showInternal) return items;
  std::vector<T> out;
  for (const T& item : items) {
    if (internal(item) != "true") out.push_back(item);
  }
  return out;
}

// Writes a list of records as "json" or "yaml" (exactly these words) through
// the object writer, and as a table otherwise.
void renderRecords(std::ostream& out, const std::string& output, const util::Json& records,
                   const std::vector<std::string>& headers,
                   const std::vector<std::vector<util::Json>>& rows);

// Every list: the records as JSON or YAML, or one table row per record.
template <typename T>
void renderDirect(std::ostream& out, const std::vector<T>& items, const std::string& output,
                  const std::vector<std::string>& headers,
                  const std::function<std::vector<util::Json>(const T&)>& row) {
  util::Json records = util::Json::array();
  std::vector<std::vector<util::Json>> rows;
  for (const T& item : items) {
    records.push_back(item.ToJSON());
    rows.push_back(row(item));
  }
  renderRecords(out, output, records, headers, rows);
}

// A list that may hide internal items: with showInternal, the INTERNAL column
// is added.
template <typename T>
void renderAddons(std::ostream& out, const std::vector<T>& items, const std::string& output,
                  bool showInternal, const AddonListFuncs<T>& f) {
  if (!showInternal) return renderDirect<T>(out, items, output, f.headers, f.row);
  std::vector<std::string> headers = f.headers;
  headers.push_back("INTERNAL");
  renderDirect<T>(out, items, output, headers, [&f](const T& item) {
    std::vector<util::Json> row = f.row(item);
    row.push_back(f.internalValue(item));
    return row;
  });
}

// Returns the number of items shown.
template <typename T>
std::size_t runListAddonsUnified(std::ostream& out, const std::vector<T>& items, bool showInternal,
                                 const std::string& output, const AddonListFuncs<T>& f) {
  std::vector<T> shown = filterAddons(items, showInternal, f.internal);
  renderAddons(out, shown, output, showInternal, f);
  return shown.size();
}

// `install list` and `available list` without a name: internal items hidden
// unless showInternal, which also adds the INTERNAL column. They return the
// number of items shown.
std::size_t renderInstallAddons(std::ostream& out,
                                const std::vector<addons::InstalledAddonInfo>& items,
                                bool showInternal, const std::string& output);
std::size_t renderAddonObjects(std::ostream& out, const std::vector<addons::AddonObjectInfo>& items,
                               bool showInternal, const std::string& output);

// The direct renderers: no filtering, no INTERNAL column.
// `available list NAME`.
void renderAvailableAddons(std::ostream& out, const std::vector<addons::AvailableAddonInfo>& items,
                           const std::string& output);
// `available-releases list`.
void renderAvailableReleases(std::ostream& out,
                             const std::vector<addons::AvailableAddonInfo>& items,
                             const std::string& output);
void renderAddonRepositories(std::ostream& out,
                             const std::vector<addons::AddonRepositoryInfo>& items,
                             const std::string& output);
void renderInstalledAddonRepos(std::ostream& out,
                               const std::vector<addons::InstalledAddonRepoInfo>& items,
                               const std::string& output);

// The PACKAGE cell: "name/version", or "" when the package name is empty.
std::string packageCell(const addons::AvailableAddonInfo& info);

}  // namespace drel::commands
