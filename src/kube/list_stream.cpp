#include "kube/list_stream.h"

#include "api/raw_json.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kube/api_errors.h"

namespace drel::kube {

util::Json TakeListItems(util::Json list, const ListItemFunc& each) {
  if (!list.is_object()) return list;
  auto it = list.find("items");
  if (it == list.end() || !it->is_array()) return list;
  util::Json items = std::move(*it);
  *it = util::Json::array();
  // Each item leaves the array as it is handed over, so the caller's records
  // replace the tree instead of joining it.
  for (auto& item : items) each(std::move(item));
  return list;
}

namespace {

constexpr size_t kBad = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view s, size_t p) {
  while (p < s.size() && isSpace(s[p])) ++p;
  return p;
}

// The end of the string that starts at p (a '"'), kBad when it never ends.
size_t skipString(std::string_view s, size_t p) {
  for (++p; p < s.size(); ++p) {
    if (s[p] == '\\') {
      ++p;
    } else if (s[p] == '"') {
      return p + 1;
    }
  }
  return kBad;
}

bool scalarChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '+' || c == '.';
}

// The end of the value that starts at p. Only its extent is found here (the
// parser checks its text), and nesting is counted rather than recursed into,
// so any depth of input is safe.
size_t skipValue(std::string_view s, size_t p) {
  if (p >= s.size()) return kBad;
  if (s[p] == '"') return skipString(s, p);
  if (s[p] == '{' || s[p] == '[') {
    size_t depth = 0;
    while (p < s.size()) {
      char c = s[p];
      if (c == '"') {
        p = skipString(s, p);
        if (p == kBad) return kBad;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return p + 1;
      }
      ++p;
    }
    return kBad;
  }
  size_t end = p;
  while (end < s.size() && scalarChar(s[end])) ++end;
  return end == p ? kBad : end;
}

struct span {
  size_t begin = 0, end = 0;
  std::string_view in(std::string_view s) const { return s.substr(begin, end - begin); }
};

// The top level of a list body: its members (key and value text), and the
// elements of its "items" array, whose member keeps an empty value span.
struct listLayout {
  std::vector<std::pair<span, span>> members;
  std::optional<size_t> items;  // index into members
  std::vector<span> elements;
};

// Scans the elements of the array that starts at p; the end of the array.
size_t scanArray(std::string_view s, size_t p, std::vector<span>& elements) {
  p = skipSpace(s, p + 1);
  if (p < s.size() && s[p] == ']') return p + 1;
  while (true) {
    size_t end = skipValue(s, p);
    if (end == kBad) return kBad;
    elements.push_back({p, end});
    p = skipSpace(s, end);
    if (p >= s.size()) return kBad;
    if (s[p] == ']') return p + 1;
    if (s[p] != ',') return kBad;
    p = skipSpace(s, p + 1);
  }
}

// The layout of a body that is one JSON object with a plain "items" key, or
// nothing: anything unusual (a byte-order mark, an escaped or repeated
// "items" key, broken structure) is left to the whole-body parser.
std::optional<listLayout> scanList(std::string_view s) {
  listLayout l;
  size_t p = skipSpace(s, 0);
  if (p >= s.size() || s[p] != '{') return std::nullopt;
  p = skipSpace(s, p + 1);
  if (p < s.size() && s[p] == '}') {
    return skipSpace(s, p + 1) == s.size() ? std::optional(l) : std::nullopt;
  }
  while (true) {
    if (p >= s.size() || s[p] != '"') return std::nullopt;
    span key{p, skipString(s, p)};
    if (key.end == kBad) return std::nullopt;
    std::string_view keyText = key.in(s);
    if (keyText.find('\\') != std::string_view::npos) return std::nullopt;
    p = skipSpace(s, key.end);
    if (p >= s.size() || s[p] != ':') return std::nullopt;
    p = skipSpace(s, p + 1);
    span value{p, kBad};
    if (keyText == R"("items")") {
      if (l.items) return std::nullopt;
      if (p < s.size() && s[p] == '[') {
        l.items = l.members.size();
        value.end = scanArray(s, p, l.elements);
      } else {
        value.end = skipValue(s, p);
      }
    } else {
      value.end = skipValue(s, p);
    }
    if (value.end == kBad) return std::nullopt;
    l.members.emplace_back(key, value);
    p = skipSpace(s, value.end);
    if (p >= s.size()) return std::nullopt;
    if (s[p] == '}') break;
    if (s[p] != ',') return std::nullopt;
    p = skipSpace(s, p + 1);
  }
  if (skipSpace(s, p + 1) != s.size()) return std::nullopt;
  return l;
}

}  // namespace

util::Result<util::Json> DecodeListResponse(const HTTPResponse& response, std::string_view request,
                                            const ListItemFunc& each) {
  auto whole = [&]() -> util::Result<util::Json> {
    auto j = DecodeResponse(response, request);
    if (!j) return j;
    return TakeListItems(std::move(*j), each);
  };
  std::string_view body = response.body;
  auto layout = scanList(body);
  if (!layout) return whole();

  // The list's own members are parsed before any item is handed over, so a
  // problem there still goes to the whole-body parser with nothing delivered.
  util::Json list = util::Json::object();
  for (size_t i = 0; i < layout->members.size(); ++i) {
    const auto& [key, value] = layout->members[i];
    auto k = util::ParseJSON(key.in(body));
    if (!k || !k->is_string()) return whole();
    if (layout->items && *layout->items == i) {
      list[k->get<std::string>()] = util::Json::array();
      continue;
    }
    auto v = util::ParseJSON(value.in(body));
    if (!v) return whole();
    list[k->get<std::string>()] = std::move(*v);
  }

  size_t index = 0;
  for (const span& element : layout->elements) {
    auto item = util::ParseJSON(element.in(body));
    if (!item) {
      // The body is not JSON: the whole-body parser says where and why.
      auto j = DecodeResponse(response, request);
      if (!j) return util::Fail(std::move(j.error()));
      return util::Fail(
          util::Wrapf(item.error(), "{}: unable to decode the response from the server", request));
    }
    // The digits of the item's numbers, by the path the list decoder gives
    // them, for the raw values of the record decoded from it.
    api::NumberTexts texts;
    std::string prefix = "items[" + std::to_string(index++) + "].";
    for (auto& [path, text] : api::CollectNumberTexts(element.in(body), *item)) {
      texts.emplace(prefix + path, std::move(text));
    }
    api::SetPendingNumberTexts(std::move(texts));
    each(std::move(*item));
  }
  return list;
}

}  // namespace drel::kube
