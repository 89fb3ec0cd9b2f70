/*
 * Writes objects and lists as JSON with a steady key order. PresentList assembles the list text
 * itself, passing built-in items through Present and leaving the sorting of custom ones to the
 * serializer.
 */
#include "presentation.h"

#include "builtin_kinds.h"

namespace drel::emulator {

Json Present(const ResourceType& t, const Json& obj) {
  if (!t.builtin) return util::SortKeys(obj);
  // The order of the assignments from here on is the order in which the keys are printed.
  Json out = Json::object();
  if (obj.contains("kind")) out["kind"] = obj["kind"];
  if (obj.contains("apiVersion")) out["apiVersion"] = obj["apiVersion"];
  Json meta = Json::object();
  const Json& m = obj.value("metadata", Json::object());
  for (const auto& k : ObjectMetaKeys()) {
    if (!m.contains(k)) continue;
    const Json& v = m[k];
    // Maps such as labels are sorted by key; arrays keep their order, which carries meaning.
    meta[k] = (v.is_object() && k != "managedFields") ? util::SortKeys(v) : v;
  }
  out["metadata"] = meta;
  for (const auto& f : BuiltinFields(t.kind)) {
    if (!obj.contains(f)) continue;
    const Json& v = obj[f];
    out[f] = (f == "data" || f == "binaryData" || f == "stringData") ? util::SortKeys(v) : v;
  }
  // Top-level fields outside the declared ones are printed last instead of being lost.
  for (const auto& [k, v] : obj.items()) {
    if (!out.contains(k)) out[k] = v;
  }
  return out;
}

std::string PresentList(const ResourceType& t, const Json& list) {
  std::string out = "{";
  for (auto it = list.begin(); it != list.end(); ++it) {
    // The text starts as "{", so a longer one already holds a member.
    if (out.size() > 1) out += ',';
    out += util::MarshalJSON(it.key());
    out += ':';
    if (it.key() != "items" || !it->is_array()) {
      out += util::MarshalJSON(*it);
      continue;
    }
    out += '[';
    bool first = true;
    for (const Json& item : *it) {
      if (!first) out += ',';
      first = false;
      if (!t.builtin) {
        out += util::MarshalJSON(
            item, util::JSONOptions{.indent = "", .escapeHTML = true, .sortKeys = true});
        continue;
      }
      Json presented = Present(t, item);
      // Built-in items go out without these two, as from a real Kubernetes server; custom
      // resources keep theirs.
      presented.erase("kind");
      presented.erase("apiVersion");
      out += util::MarshalJSON(presented);
    }
    out += ']';
  }
  out += "}\n";
  return out;
}

}  // namespace drel::emulator
