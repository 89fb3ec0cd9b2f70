// Reading a file that may be YAML or JSON, as kubectl reads one (FileToJSON).

#include <fmt/format.h>

#include <optional>

#include "util/json_object.h"
#include "util/strings.h"
#include "util/yaml.h"

namespace drel::util {

namespace {

std::optional<unsigned> Hex4(std::string_view s) {
  if (s.size() < 4) return std::nullopt;
  unsigned v = 0;
  for (char c : s.substr(0, 4)) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

// JSON text with the escapes YAML reads otherwise spelled as YAML reads them:
// an escaped surrogate pair as the one escape "\UXXXXXXXX", "\/" as "/".
// The text must be JSON.
std::string YAMLEscapes(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (!inString) {
      inString = c == '"';
      out += c;
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\' && i + 1 < json.size()) {
      auto hi = json[i + 1] == 'u' ? Hex4(json.substr(i + 2)) : std::nullopt;
      auto lo = hi && *hi >= 0xD800 && *hi <= 0xDBFF && json.substr(i + 6, 2) == "\\u"
                    ? Hex4(json.substr(i + 8))
                    : std::nullopt;
      if (lo && *lo >= 0xDC00 && *lo <= 0xDFFF) {
        out += fmt::format("\\U{:08X}", 0x10000 + ((*hi - 0xD800) << 10) + (*lo - 0xDC00));
        i += 11;
        continue;
      }
      if (json[i + 1] == '/') {
        out += json[++i];
        continue;
      }
      out += c;
      out += json[++i];
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

Result<Json> FileToJSON(std::string_view text, bool strict) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || text[start] != '{') return YAMLToJSON(text, strict);
  std::string repeated;
  auto json = ParseJSON(text, &repeated);
  // A JSON value with more after it is no JSON file, nor a YAML one.
  if (!json && json.error().Text().ends_with(kAfterTopLevelValue)) {
    return Fail(Wrap(json.error(), "error converting YAML to JSON"));
  }
  // Flow-style YAML that starts like JSON.
  if (!json) return YAMLToJSON(text, strict);
  if (strict && !repeated.empty()) {
    // The YAML reading names the line where it can.
    auto yaml = YAMLToJSON(YAMLEscapes(text), strict);
    if (!yaml && yaml.error().Text().find("already set in map") != std::string::npos) return yaml;
    return Failf("error converting YAML to JSON: json: key {} already set in object",
                 GoQuote(repeated));
  }
  return json;
}

}  // namespace drel::util
