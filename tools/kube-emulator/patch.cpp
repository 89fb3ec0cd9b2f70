/*
 * Applies three patch formats to JSON, working on copies so that a failed patch leaves the
 * caller's object as it was. JSONPatch runs its operations in order through the pointer helpers
 * Parent, GetAt, Add and Remove. StrategicMergePatch recurses through MergeMap and MergeList,
 * which ask a callback for the merge key of a list by its dotted path. RefusedPatchType compares
 * lower-case names, the form MediaType returns.
 */
#include "patch.h"

#include <algorithm>
#include <charconv>

#include "util/strings.h"

namespace drel::emulator {

// A missing or non-object target counts as an empty object, so nulls inside a newly added object
// are dropped and not stored: {"a":{"b":null,"c":1}} applied to {} gives {"a":{"c":1}}.
Json MergePatch(const Json& target, const Json& patch) {
  if (!patch.is_object()) return patch;
  Json out = target.is_object() ? target : Json::object();
  for (const auto& [k, v] : patch.items()) {
    if (v.is_null()) {
      out.erase(k);
    } else {
      out[k] = MergePatch(out.contains(k) ? out[k] : Json(), v);
    }
  }
  return out;
}

namespace {

APIError PatchError(const std::string& message) { return {422, "", message, nullptr}; }

// The name Go's decoder gives a JSON value's type in its errors.
std::string GoJSONType(const Json& v) {
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_null()) return "null";
  return "number";
}

// A string member of a JSON patch operation: absent or null reads as "", any
// other kind of value is the decoder's error.
Result<std::string> OperationString(const Json& op, const char* key) {
  auto it = op.find(key);
  if (it == op.end() || it->is_null()) return std::string();
  if (!it->is_string()) {
    return Fail(
        PatchError("json: cannot unmarshal " + GoJSONType(*it) + " into Go value of type string"));
  }
  return it->get<std::string>();
}

// An empty pointer gives no segments, which the callers take as the whole document. Splitting
// comes before unescaping, so an escaped slash does not divide a segment: /a~1b is the single key
// "a/b".
Result<std::vector<std::string>> ParsePointer(const std::string& ptr) {
  std::vector<std::string> parts;
  if (ptr.empty()) return parts;
  if (ptr[0] != '/') return Fail(PatchError("JSON pointer must start with /: " + ptr));
  for (auto& seg : util::Split(ptr.substr(1), "/")) {
    std::string s;
    for (size_t i = 0; i < seg.size(); i++) {
      if (seg[i] == '~' && i + 1 < seg.size()) {
        // Each pair is read once, from left to right, so ~01 becomes "~1" and is not unescaped
        // again into a slash.
        s += seg[i + 1] == '1' ? '/' : '~';
        i++;
      } else {
        s += seg[i];
      }
    }
    parts.push_back(s);
  }
  return parts;
}

// Sets idx to a usable position only when it returns true. allowEnd also admits the place after
// the last element, where a value can be inserted but not read: for size 3, "3" and "-" both give
// 3 with allowEnd and fail without it.
bool ArrayIndex(const std::string& s, size_t size, bool allowEnd, size_t& idx) {
  if (allowEnd && s == "-") {
    idx = size;
    return true;
  }
  // all_of is true for an empty range, so the empty string needs its own test.
  if (s.empty() || !std::all_of(s.begin(), s.end(), ::isdigit)) return false;
  // An index past 64 bits is as invalid as any other index out of range.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), idx);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  return allowEnd ? idx <= size : idx < size;
}

// Walks to the parent container of the pointer's last segment.
Result<Json*> Parent(Json& doc, const std::vector<std::string>& parts, const std::string& ptr) {
  Json* cur = &doc;
  // Stops one segment short, leaving the caller to decide whether the last one must exist. The
  // result points into doc, so it must be used before doc is changed elsewhere. Callers deal with
  // the empty pointer first.
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    if (cur->is_object()) {
      // Tested before the access, because operator[] would add a null member for a missing key.
      if (!cur->contains(parts[i])) {
        return Fail(PatchError("doc is missing path: \"" + ptr + "\": missing value"));
      }
      cur = &(*cur)[parts[i]];
    } else if (cur->is_array()) {
      size_t idx;
      if (!ArrayIndex(parts[i], cur->size(), false, idx)) {
        return Fail(PatchError("doc is missing path: \"" + ptr + "\": missing value"));
      }
      cur = &(*cur)[idx];
    } else {
      return Fail(PatchError("doc is missing path: \"" + ptr + "\": missing value"));
    }
  }
  return cur;
}

// Returns a copy of the value, so a move can still insert it after removing the original from doc.
Result<Json> GetAt(Json& doc, const std::string& ptr) {
  auto parts = ParsePointer(ptr);
  if (!parts) return Fail(parts.error());
  if (parts->empty()) return doc;
  auto parent = Parent(doc, *parts, ptr);
  if (!parent) return Fail(parent.error());
  Json& p = **parent;
  const std::string& last = parts->back();
  if (p.is_object() && p.contains(last)) return p[last];
  size_t idx;
  if (p.is_array() && ArrayIndex(last, p.size(), false, idx)) return p[idx];
  return Fail(PatchError("doc is missing path: \"" + ptr + "\": missing value"));
}

Result<bool> Remove(Json& doc, const std::string& ptr) {
  auto parts = ParsePointer(ptr);
  if (!parts) return Fail(parts.error());
  if (parts->empty()) return Fail(PatchError("unable to remove the document root"));
  auto parent = Parent(doc, *parts, ptr);
  if (!parent) return Fail(parent.error());
  Json& p = **parent;
  const std::string& last = parts->back();
  size_t idx;
  if (p.is_object() && p.contains(last)) {
    p.erase(last);
  } else if (p.is_array() && ArrayIndex(last, p.size(), false, idx)) {
    // Later elements shift down by one, which the following operations of the same patch see.
    p.erase(p.begin() + idx);
  } else {
    return Fail(PatchError("Unable to remove nonexistent key: " + last + ": missing value"));
  }
  return true;
}

// Serves both add and replace. On an object, add overwrites an existing member while replace
// requires one. On an array, add inserts and replace overwrites: with [1,2,3], value 9 at index 1
// gives [1,9,2,3] or [1,9,3].
Result<bool> Add(Json& doc, const std::string& ptr, Json value, bool replace) {
  auto parts = ParsePointer(ptr);
  if (!parts) return Fail(parts.error());
  if (parts->empty()) {
    doc = std::move(value);
    return true;
  }
  auto parent = Parent(doc, *parts, ptr);
  if (!parent) return Fail(parent.error());
  Json& p = **parent;
  const std::string& last = parts->back();
  if (p.is_object()) {
    if (replace && !p.contains(last)) {
      return Fail(PatchError("replace operation does not apply: doc is missing key: " + ptr +
                             ": missing value"));
    }
    p[last] = std::move(value);
    return true;
  }
  if (p.is_array()) {
    size_t idx;
    // Only add may name the end of the array; replace needs an existing element.
    if (!ArrayIndex(last, p.size(), !replace, idx)) {
      return Fail(
          PatchError("Unable to access invalid index: " + last + ": invalid index referenced"));
    }
    if (replace) {
      p[idx] = std::move(value);
    } else {
      p.insert(p.begin() + idx, std::move(value));
    }
    return true;
  }
  return Fail(PatchError("doc is missing path: \"" + ptr + "\": missing value"));
}

}  // namespace

// Each operation sees the results of those before it. The first failure returns an error and drops
// the working copy, so a patch applies whole or not at all.
Result<Json> JSONPatch(const Json& target, const Json& ops) {
  if (!ops.is_array()) {
    return Fail(
        errors::BadRequest("json: cannot unmarshal object into Go value of type jsonpatch.Patch"));
  }
  Json doc = target;
  for (const auto& op : ops) {
    if (!op.is_object()) return Fail(PatchError("invalid JSON patch operation"));
    // An "op" that is not a string is an unknown operation, as on a real server.
    auto opName = OperationString(op, "op");
    std::string name = opName ? *opName : "unknown";
    auto pathText = OperationString(op, "path");
    if (!pathText) return Fail(pathText.error());
    const std::string& path = *pathText;
    Result<bool> r = true;
    if (name == "add" || name == "replace") {
      // Only presence counts: an explicit null is a valid value to add.
      if (!op.contains("value"))
        return Fail(PatchError(name + " operation does not apply: missing value"));
      r = Add(doc, path, op["value"], name == "replace");
    } else if (name == "remove") {
      r = Remove(doc, path);
    } else if (name == "move" || name == "copy") {
      auto from = OperationString(op, "from");
      if (!from) return Fail(from.error());
      auto v = GetAt(doc, *from);
      if (!v) return Fail(v.error());
      if (name == "move") {
        // The removal comes before the insertion, so the target path is resolved in the shortened
        // document: moving /0 to /2 in [x,y,z] first leaves [y,z], then appends to give [y,z,x].
        if (auto rm = Remove(doc, *from); !rm) return Fail(rm.error());
      }
      r = Add(doc, path, *v, false);
    } else if (name == "test") {
      auto v = GetAt(doc, path);
      // A path that does not exist fails like a different value. An operation without "value" is
      // compared with null.
      if (!v || *v != op.value("value", Json())) {
        return Fail(PatchError("testing value " + path + " failed: test failed"));
      }
    } else {
      return Fail(PatchError("Unexpected kind: " + name));
    }
    if (!r) return Fail(r.error());
  }
  return doc;
}

namespace {

// The rest of such a key names the sibling list it acts on, as in $setElementOrder/finalizers.
const std::string kSetOrder = "$setElementOrder/";
const std::string kDeleteFrom = "$deleteFromPrimitiveList/";

// The $patch directive of an object of a strategic merge patch ("" when it has
// none); a directive that is not a string is a malformed patch.
Result<std::string> Directive(const Json& object) {
  auto it = object.find("$patch");
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) {
    return Fail(
        errors::BadRequest("unknown patch type: " + it->dump() + " in map: " + object.dump()));
  }
  return it->get<std::string>();
}

// Declared ahead because MergeList and MergeMap call each other.
Result<Json> MergeMap(const Json& original, const Json& patch, const std::string& path,
                      const MergeKeyFunc& keys);

Result<Json> MergeList(const Json& original, const Json& patch, const std::string& path,
                       const MergeKeyFunc& keys) {
  std::string key = keys(path);
  // With no merge key, or no existing list to merge into, the patch's list becomes the result.
  if (key.empty() || !original.is_array()) {
    // Replace, dropping directive-only elements.
    Json out = Json::array();
    for (const auto& e : patch) {
      if (e.is_object() && e.contains("$patch")) continue;
      out.push_back(e);
    }
    return out;
  }
  Json out = original;
  if (key == "$primitive") {
    // Forms a union that keeps the existing order and appends what is new: [a,b] patched with
    // [b,c] gives [a,b,c].
    for (const auto& e : patch) {
      if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
    }
    return out;
  }
  for (const auto& e : patch) {
    if (!e.is_object())
      return Fail(errors::BadRequest("merging an object in json but data type is not map"));
    // Searches the list as changed so far, so a second patch element with the same new key meets
    // the one just appended. An element without the key matches nothing and is appended.
    auto it = std::find_if(out.begin(), out.end(), [&](const Json& o) {
      return o.is_object() && o.contains(key) && e.contains(key) && o[key] == e[key];
    });
    auto d = Directive(e);
    if (!d) return Fail(d.error());
    const std::string& directive = *d;
    if (directive == "delete") {
      // Deleting an element that is not there is no error, so the patch can be applied again.
      if (it != out.end()) out.erase(it);
      continue;
    }
    if (it == out.end()) {
      Json clean = e;
      clean.erase("$patch");
      out.push_back(clean);
    } else if (directive == "replace") {
      Json clean = e;
      clean.erase("$patch");
      *it = clean;
    } else {
      // Elements use the path of their list, without an index, so a list nested in them is looked
      // up as list.field.
      auto merged = MergeMap(*it, e, path, keys);
      if (!merged) return merged;
      *it = *merged;
    }
  }
  return out;
}

// Puts the elements named in order first, in that sequence, and the rest after them in their
// present order: [a,b,c] with order [c,a] gives [c,a,b]. Names that match nothing are ignored.
Json OrderList(const Json& list, const Json& order, const std::string& key) {
  if (!list.is_array() || !order.is_array()) return list;
  Json out = Json::array();
  std::vector<bool> used(list.size(), false);
  for (const auto& o : order) {
    for (size_t i = 0; i < list.size(); i++) {
      bool same = key == "$primitive" || key.empty()
                      ? list[i] == o
                      : (list[i].is_object() && o.is_object() &&
                         list[i].value(key, Json()) == o.value(key, Json()));
      // Each element is placed once, so duplicates need as many entries in order to be moved; the
      // spare ones follow at the end.
      if (!used[i] && same) {
        used[i] = true;
        out.push_back(list[i]);
        break;
      }
    }
  }
  for (size_t i = 0; i < list.size(); i++) {
    if (!used[i]) out.push_back(list[i]);
  }
  return out;
}

// Works in a fixed sequence: a $patch directive for the whole object, deletions from primitive
// lists, the ordinary members, list ordering, then $retainKeys. Each step acts on the result of
// the one before.
Result<Json> MergeMap(const Json& original, const Json& patch, const std::string& path,
                      const MergeKeyFunc& keys) {
  if (!patch.is_object()) return patch;
  auto d = Directive(patch);
  if (!d) return Fail(d.error());
  const std::string& directive = *d;
  if (directive == "replace") {
    Json out = patch;
    out.erase("$patch");
    return out;
  }
  // Null is the signal to the caller to drop this member; at the top level StrategicMergePatch
  // turns it into an empty object.
  if (directive == "delete") return Json();
  Json out = original.is_object() ? original : Json::object();
  // Deletions from primitive lists come first.
  for (const auto& [k, v] : patch.items()) {
    if (!k.starts_with(kDeleteFrom)) continue;
    std::string field = k.substr(kDeleteFrom.size());
    if (!out.contains(field) || !out[field].is_array()) continue;
    Json kept = Json::array();
    for (const auto& e : out[field]) {
      if (std::find(v.begin(), v.end(), e) == v.end()) kept.push_back(e);
    }
    out[field] = kept;
  }
  for (const auto& [k, v] : patch.items()) {
    // Directives steer the merge and must not end up as fields of the stored object.
    if (k == "$patch" || k == "$retainKeys" || k.starts_with(kSetOrder) ||
        k.starts_with(kDeleteFrom)) {
      continue;
    }
    // Builds the dotted form that BuiltinMergeKey compares, such as metadata.finalizers.
    std::string sub = path.empty() ? k : path + "." + k;
    if (v.is_null()) {
      out.erase(k);
    } else if (v.is_object()) {
      // A missing member is merged from null, which MergeMap treats as an empty object, so
      // directives and nulls inside the new object are still processed.
      auto merged = MergeMap(out.contains(k) ? out[k] : Json(), v, sub, keys);
      if (!merged) return merged;
      if (merged->is_null()) {
        out.erase(k);
      } else {
        out[k] = *merged;
      }
    } else if (v.is_array()) {
      auto merged = MergeList(out.contains(k) ? out[k] : Json(), v, sub, keys);
      if (!merged) return merged;
      out[k] = *merged;
    } else {
      out[k] = v;
    }
  }
  for (const auto& [k, v] : patch.items()) {
    // Ordering waits until the members are merged, so that elements this patch has just added are
    // placed too.
    if (!k.starts_with(kSetOrder)) continue;
    std::string field = k.substr(kSetOrder.size());
    if (out.contains(field)) {
      out[field] = OrderList(out[field], v, keys(path.empty() ? field : path + "." + field));
    }
  }
  // Filters the merged object, so members of the original that are not named go as well. Only this
  // level is affected, not nested objects.
  if (patch.contains("$retainKeys") && patch["$retainKeys"].is_array()) {
    Json kept = Json::object();
    for (const auto& [k, v] : out.items()) {
      for (const auto& r : patch["$retainKeys"]) {
        if (r == k) kept[k] = v;
      }
    }
    out = kept;
  }
  return out;
}

}  // namespace

Result<Json> StrategicMergePatch(const Json& target, const Json& patch, const MergeKeyFunc& keys) {
  if (!patch.is_object()) return Fail(errors::BadRequest("the patch must be a JSON object"));
  auto out = MergeMap(target, patch, "", keys);
  if (!out) return out;
  if (out->is_null()) return Json::object();
  return out;
}

// Paths must match exactly. Any other list gives "" and is replaced whole, for instance the
// imagePullSecrets of a ServiceAccount.
std::string BuiltinMergeKey(const std::string& kind, const std::string& path) {
  if (path == "metadata.finalizers") return "$primitive";
  if (path == "metadata.ownerReferences") return "uid";
  if (kind == "ServiceAccount" && path == "secrets") return "name";
  if (kind == "Namespace" && path == "status.conditions") return "type";
  return "";
}

std::string MediaType(const std::string& contentType) {
  // Without a ';' find returns npos and substr keeps the whole text. "Application/JSON;
  // charset=utf-8" gives "application/json".
  return util::ToLower(util::TrimSpace(contentType.substr(0, contentType.find(';'))));
}

// nullopt means the type is accepted. The comparison is case-sensitive, so mediaType has to be in
// lower case already.
std::optional<APIError> RefusedPatchType(const ResourceType& t, const std::string& mediaType) {
  if (mediaType == "application/merge-patch+json" || mediaType == "application/json-patch+json" ||
      (t.builtin && mediaType == "application/strategic-merge-patch+json")) {
    return std::nullopt;
  }
  APIError e = errors::UnsupportedPatchType(t.builtin);
  if (mediaType.starts_with("application/apply-patch")) {
    e.message = "server-side apply is not supported by this server: " + e.message;
  }
  return e;
}

}  // namespace drel::emulator
