/*
 * Carries ready JSON text through a Json tree as a binary node with a marking subtype. RawJSONNode
 * makes such a node and RawJSONText recognises it; from there the text is either copied out
 * character by character by AppendRawJSON or parsed into ordinary nodes by Expanded. The copying
 * does not check the text, so broken input gives broken output.
 */
#include "util/json_raw.h"

#include <vector>

#include "util/json_object.h"

namespace drel::util {

namespace {

// Marks binary nodes that carry JSON text (no other binary node is built from
// JSON or YAML input).
constexpr std::uint64_t kRawJSONSubtype = 0x4a534f4e;  // "JSON"

// Rebuilds the tree from the top down. A parsed text is not expanded again, because parsing never
// produces binary nodes.
Json Expanded(const Json& j) {
  if (auto text = RawJSONText(j)) {
    // Matches AppendRawJSON, which writes empty text as null.
    if (text->empty()) return nullptr;
    auto parsed = ParseJSON(*text);
    return parsed ? std::move(*parsed) : Json(std::string(*text));
  }
  if (j.is_object()) {
    // The keys are those of an object already: no lookup is needed.
    Json out = Json::object();
    for (auto it = j.begin(); it != j.end(); ++it)
      AppendNewKey(out, it.key(), Expanded(it.value()));
    return out;
  }
  if (j.is_array()) {
    Json out = Json::array();
    for (const auto& e : j) out.push_back(Expanded(e));
    return out;
  }
  return j;
}

void Newline(std::string& out, const JSONOptions& o, int depth) {
  if (o.indent.empty()) return;
  out += '\n';
  for (int i = 0; i < depth; ++i) out += o.indent;
}

}  // namespace

Json RawJSONNode(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawJSONSubtype);
}

// The view points into the node's own bytes and is valid only while the node lives unchanged.
std::optional<std::string_view> RawJSONText(const Json& node) {
  if (!node.is_binary()) return std::nullopt;
  const auto& b = node.get_binary();
  if (!b.has_subtype() || b.subtype() != kRawJSONSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// Uses a list of pending nodes instead of recursion. Any binary node counts, whatever its subtype,
// which relies on raw text being the only binary data in these trees.
bool HoldsRawJSON(const Json& tree) {
  std::vector<const Json*> todo{&tree};
  while (!todo.empty()) {
    const Json* j = todo.back();
    todo.pop_back();
    if (j->is_binary()) return true;
    if (j->is_structured()) {
      for (const auto& e : *j) todo.push_back(&e);
    }
  }
  return false;
}

Json ExpandRawJSON(const Json& tree) { return Expanded(tree); }

void AppendRawJSON(std::string& out, std::string_view raw, const JSONOptions& o, int depth) {
  if (raw.empty()) {
    out += "null";
    return;
  }
  out.reserve(out.size() + raw.size() * 2);
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      case '"': {
        out += '"';
        // A string is consumed whole here, so that brackets, commas and spaces inside it are not
        // taken for structure.
        for (++i; i < raw.size() && raw[i] != '"'; ++i) {
          std::string_view rest = raw.substr(i);
          // An escape is copied as a pair; otherwise the quote in \" would end the string early.
          if (raw[i] == '\\' && i + 1 < raw.size()) {
            out += raw[i];
            out += raw[++i];
          } else if (o.escapeHTML && raw[i] == '<') {
            out += "\\u003c";
          } else if (o.escapeHTML && raw[i] == '>') {
            out += "\\u003e";
          } else if (o.escapeHTML && raw[i] == '&') {
            out += "\\u0026";
          } else if (rest.starts_with("\xE2\x80\xA8")) {
            out += "\\u2028";
            // The character has three bytes: two are skipped here and the third by the loop.
            i += 2;
          } else if (rest.starts_with("\xE2\x80\xA9")) {
            out += "\\u2029";
            i += 2;
          } else {
            out += raw[i];
          }
        }
        out += '"';
        break;
      }
      case '{':
      case '[': {
        // Looks past white space so that "{ }" becomes "{}" even in indented output.
        size_t next = raw.find_first_not_of(" \t\n\r", i + 1);
        char close = c == '{' ? '}' : ']';
        out += c;
        if (next != std::string_view::npos && raw[next] == close) {
          out += close;
          i = next;
          break;
        }
        Newline(out, o, ++depth);
        break;
      }
      case '}':
      case ']':
        // The level drops before the line break, so the closing bracket lines up with the line
        // that opened it.
        Newline(out, o, --depth);
        out += c;
        break;
      case ',':
        out += ',';
        Newline(out, o, depth);
        break;
      case ':':
        out += o.indent.empty() ? ":" : ": ";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace drel::util
