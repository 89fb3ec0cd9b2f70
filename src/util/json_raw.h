#pragma once

// A JSON value carried inside a Json tree as its text, so that writing the
// tree puts the text back as it was (a number keeps its digits). The JSON
// writer embeds the text, re-indented and escaped as the rest of the output;
// readers that inspect values see the parsed value through ExpandRawJSON.

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace drel::util {

// The tree node carrying text (which must be JSON).
Json RawJSONNode(std::string_view text);

// The text a node carries; nullopt for any other node.
std::optional<std::string_view> RawJSONText(const Json& node);

// Whether any node of the tree carries text.
bool HoldsRawJSON(const Json& tree);

// A copy of the tree with every carried text parsed in its place (text that
// does not parse stays as a string).
Json ExpandRawJSON(const Json& tree);

// Appends JSON text at nesting `depth` with the writer's options: only
// whitespace changes, and with escapeHTML <, >, &, U+2028 and U+2029 inside
// strings become \u escapes. Empty text is written as null.
void AppendRawJSON(std::string& out, std::string_view text, const JSONOptions& options,
                   int depth);

}  // namespace drel::util
