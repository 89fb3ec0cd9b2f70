#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace drel::util {

// Converts YAML to JSON, resolving plain scalars as Kubernetes tooling does
// (YAML 1.1 booleans, null, ints in several bases, floats; everything else a
// string; map keys become strings). Strict mode rejects a mapping that repeats
// a key; otherwise the last value wins. Errors read
// "error converting YAML to JSON: yaml: ...".
// An empty stream, or one holding only comments, gives null.
Result<Json> YAMLToJSON(std::string_view yaml, bool strict = false);

// Every document of a multi-document stream, in order. Documents that hold
// nothing are kept as null.
Result<std::vector<Json>> YAMLDocumentsToJSON(std::string_view yaml, bool strict = false);

// Splits a stream on lines that are exactly "---" (optionally followed by
// white space or a comment), returning each document's text.
std::vector<std::string> SplitYAMLDocuments(std::string_view yaml);

// Resolves one plain (unquoted) scalar the way YAML 1.1 tooling does.
Json ResolvePlainScalar(const std::string& text);

}  // namespace drel::util
