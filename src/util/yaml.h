#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace drel::util {

// Converts the first document of a YAML stream that holds anything but null
// to JSON, reading the file as kubectl reads one (every document of it is
// checked, see YAMLDocumentsToJSON): resolving plain scalars as Kubernetes
// tooling does (YAML 1.1 booleans, null, ints in several bases, floats;
// everything else a string; map keys become strings). Merge keys
// ("<<: *a", "<<: [*a, *b]") are applied: keys given directly win, then
// earlier merged mappings over later ones. Strict mode rejects a mapping that
// repeats a key given directly; otherwise the last value wins. Errors read
// "error converting YAML to JSON: yaml: line N: ...", except for infinities
// and NaN, which JSON cannot hold: "json: unsupported value: +Inf".
// Hostile input is refused: nesting deeper than 500 levels, aliases that
// contain themselves or expand out of proportion to the document, content
// that starts no node.
// An empty stream, or one holding only comments, gives null.
Result<Json> YAMLToJSON(std::string_view yaml, bool strict = false);

// YAMLToJSON for a file that may be written as JSON, as kubectl reads such a
// file: text starting with "{" that is JSON is read as JSON (where it may
// break a line before a colon, spell a character beyond U+FFFF as an escaped
// surrogate pair or "/" as "\/", which YAML refuses), other text as YAML;
// junk after the JSON value is refused. Strict mode refuses a repeated key
// in either.
Result<Json> FileToJSON(std::string_view text, bool strict = false);

// Every document of a multi-document stream, in order, read as kubectl reads
// a file: the text is cut at lines that start with "---" (refusing such a
// line with more than a comment after the marker), and the first document of
// each piece is read. Documents that hold nothing are kept as null.
Result<std::vector<Json>> YAMLDocumentsToJSON(std::string_view yaml, bool strict = false);

// Applies the checks YAMLToJSON makes on hostile input to the first document
// without converting it. Errors read "yaml: line N: ..." or "yaml: ...".
Status CheckYAMLDocument(std::string_view yaml);

// Splits a stream on lines that are exactly "---" (optionally followed by
// white space or a comment), returning each document's text.
std::vector<std::string> SplitYAMLDocuments(std::string_view yaml);

}  // namespace drel::util
