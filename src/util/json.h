#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace drel::util {

// Objects keep insertion order: records insert their keys in declared order,
// maps in sorted order.
using Json = nlohmann::ordered_json;

struct JSONOptions {
  // Empty: compact output. Otherwise one level of indentation per nesting.
  std::string indent;
  // <, >, &, U+2028 and U+2029 inside strings as \u003c ... escapes.
  bool escapeHTML = true;
  // Sort every object's keys byte-wise (values that were Go maps).
  bool sortKeys = false;
};

// Writes JSON as the Go encoder does: empty containers as {} and [], floats in
// the shortest form (integral ones without a fraction), invalid UTF-8 as U+FFFD.
std::string MarshalJSON(const Json& value, const JSONOptions& options = {});
// Writes what MarshalJSON returns to out, the items of a top-level list one at
// a time, so that a long list is never held whole as text.
void MarshalJSONTo(std::ostream& out, const Json& value, const JSONOptions& options = {});
inline std::string MarshalIndentJSON(const Json& value, std::string indent) {
  return MarshalJSON(value, JSONOptions{.indent = std::move(indent)});
}

// Parses JSON text; the error reads like a decoder's ("invalid character ...").
// An object that repeats a key keeps the key's first place and its last
// value; when repeatedKey is given, it receives the first key repeated.
Result<Json> ParseJSON(std::string_view text, std::string* repeatedKey = nullptr);

// The string member key of an object from outside; a missing member, one of
// another type, or a value that is not an object reads as "".
std::string StringMember(const Json& obj, std::string_view key);

// The members of an object in byte-wise key order, as pointers into it.
std::vector<const Json::object_t::value_type*> SortedMembers(const Json& object);

// Returns a copy with every object's keys sorted byte-wise.
Json SortKeys(const Json& value);

}  // namespace drel::util
