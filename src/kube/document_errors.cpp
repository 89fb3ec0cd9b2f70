#include "kube/document_errors.h"

#include <string>
#include <string_view>

namespace drel::kube {
namespace {

// The digits after the first "<label> " that is followed by any.
std::string number(const std::string& text, std::string_view label) {
  std::string key = std::string(label) + " ";
  for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
    size_t start = p + key.size(), end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > start) return text.substr(start, end - start);
  }
  return "";
}

std::string position(const std::string& text) {
  std::string line = number(text, "line"), column = number(text, "column");
  if (line.empty()) return "";
  return column.empty() ? "line " + line : "line " + line + ", column " + column;
}

}  // namespace

util::Error JSONErrorWithoutInput(const util::Error& parserError) {
  std::string text = parserError.Text();
  // "parse error at line 1, column 9: syntax error while parsing value -
  // invalid string: ...; last read: '<input>'"
  if (size_t p = text.find("; last read"); p != std::string::npos) text.resize(p);
  size_t colon = text.find(": ");
  // The reader's own limits ("exceeded max depth ...") quote nothing.
  if (colon == std::string::npos && text.find_first_of("'\"") == std::string::npos &&
      !text.empty()) {
    return util::Error(text);
  }
  std::string where = position(text.substr(0, colon));
  std::string what = colon == std::string::npos ? "" : text.substr(colon + 2);
  std::string msg = "invalid JSON";
  if (!where.empty()) msg += " at " + where;
  if (!what.empty()) msg += ": " + what;
  return util::Error(msg);
}

util::Error YAMLErrorWithoutInput(const util::Error& parserError) {
  std::string text = parserError.Text();
  std::string where = position(text);
  std::string what = text.substr(text.rfind(": ") == std::string::npos ? 0 : text.rfind(": ") + 2);
  // The parser's fixed messages carry no quotes; those that name input
  // (a value that cannot be decoded, a repeated key, an escape) are dropped.
  if (what.find('"') != std::string::npos || what.find('\'') != std::string::npos ||
      what.find("cannot decode") != std::string::npos || what.find("escape") != std::string::npos ||
      what.find("already set") != std::string::npos || what.find('\n') != std::string::npos ||
      what.find('`') != std::string::npos) {
    what = "";
  }
  std::string msg = "invalid YAML";
  if (!where.empty()) msg += " at " + where;
  if (!what.empty()) msg += ": " + what;
  return util::Error(msg);
}

}  // namespace drel::kube
