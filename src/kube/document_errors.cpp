/*
 * Rebuilds JSON and YAML parser errors so that the message keeps the position and the kind of
 * fault. The two entry points work differently: the JSON one cuts its parser's text at known marks
 * and keeps what remains, while the YAML one copies only the digits of the line and picks its
 * description from tables. For JSON, the text before the first ": " is searched for a position and
 * the text after it becomes the description. For YAML, the whole text goes to FixedYAMLReason,
 * which answers with a phrase of its own.
 */
#include "kube/document_errors.h"

#include <string>
#include <string_view>
#include <utility>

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

// Needs a line to say anything: a column alone gives an empty string, and a line alone is given
// without a column.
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
  // Without a colon, substr(0, npos) is the whole text, so a position can still be found; the
  // description then stays empty, because such a text holds a quote mark or is empty.
  std::string where = position(text.substr(0, colon));
  std::string what = colon == std::string::npos ? "" : text.substr(colon + 2);
  std::string msg = "invalid JSON";
  if (!where.empty()) msg += " at " + where;
  if (!what.empty()) msg += ": " + what;
  return util::Error(msg);
}

namespace {

// The YAML reader's descriptions that name nothing of the input: the
// parser's own (fixed texts) and the reader's limits.
constexpr std::string_view kFixedYAMLReasons[] = {
    "block sequence entries are not allowed in this context",
    "control characters are not allowed",
    "could not find expected ':'",
    "could not find expected directive name",
    "did not find URI escaped octet",
    "did not find expected '!'",
    "did not find expected ',' or ']'",
    "did not find expected ',' or '}'",
    "did not find expected '-' indicator",
    "did not find expected <document start>",
    "did not find expected alphabetic or numeric character",
    "did not find expected comment or line break",
    "did not find expected digit or '.' character",
    "did not find expected hexdecimal number",
    "did not find expected key",
    "did not find expected node content",
    "did not find expected tag URI",
    "did not find expected version number",
    "did not find expected whitespace",
    "did not find expected whitespace or line break",
    "did not find the expected '>'",
    "found a tab character that violates indentation",
    "found a tab character where an indentation space is expected",
    "found an incorrect leading UTF-8 octet",
    "found an incorrect trailing UTF-8 octet",
    "found an indentation indicator equal to 0",
    "found character that cannot start any token",
    "found duplicate %TAG directive",
    "found duplicate %YAML directive",
    "found extremely long version number",
    "found incompatible YAML document",
    "found invalid Unicode character escape code",
    "found undefined tag handle",
    "found unexpected ':'",
    "found unexpected document indicator",
    "found unexpected end of stream",
    "found unexpected non-alphabetical character",
    "found unknown directive name",
    "found unknown escape character",
    "incomplete UTF-16 character",
    "incomplete UTF-16 surrogate pair",
    "incomplete UTF-8 octet sequence",
    "input is too long",
    "invalid Unicode character",
    "invalid leading UTF-8 octet",
    "invalid length of a UTF-8 sequence",
    "invalid trailing UTF-8 octet",
    "mapping keys are not allowed in this context",
    "mapping values are not allowed in this context",
    "unexpected low surrogate area",
    "mapping key is not a scalar",
    "!!binary value contains invalid base64 data",
    "map merge requires map or sequence of maps as the value",
    "document contains excessive aliasing",
    "exceeded max depth of 500 levels of nesting",
    "aliases nest deeper than 1000 levels",
};

// Descriptions that carry a piece of the input, by a fixed part of their text.
constexpr std::pair<std::string_view, std::string_view> kQuotingYAMLReasons[] = {
    {"unknown anchor", "unknown anchor referenced"},
    {"value contains itself", "anchor value contains itself"},
    {"cannot decode", "value does not match its tag"},
    {"already set in map", "repeated mapping key"},
    {"invalid Yaml document separator", "invalid document separator"},
    {"unsupported map key", "unsupported mapping key"},
    {"json: unsupported value", "number that JSON cannot hold"},
};

std::string FixedYAMLReason(const std::string& text) {
  for (std::string_view r : kFixedYAMLReasons) {
    if (text.ends_with(r) && (text.size() == r.size() || text.ends_with(": " + std::string(r)))) {
      return std::string(r);
    }
  }
  // Here the fixed part may stand anywhere, since input can surround it; the first entry found
  // wins and only its replacement is returned.
  for (const auto& [part, reason] : kQuotingYAMLReasons) {
    if (text.find(part) != std::string::npos) return std::string(reason);
  }
  // A parser message that neither table lists ends here, so it loses its detail instead of passing
  // on its text.
  return "syntax error";
}

}  // namespace

util::Error YAMLErrorWithoutInput(const util::Error& parserError) {
  std::string text = parserError.Text();
  // The position comes first in the reader's texts ("yaml: line N: ...",
  // "yaml: unmarshal errors:\n  line N: ..."); anything after it may hold
  // input, so only its digits are read.
  std::string line;
  for (std::string_view prefix : {"yaml: line ", "yaml: unmarshal errors:\n  line "}) {
    size_t at = text.find(prefix);
    if (at == std::string::npos) continue;
    size_t start = at + prefix.size(), end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    line = text.substr(start, end - start);
    break;
  }
  std::string msg = "invalid YAML";
  if (!line.empty()) msg += " at line " + line;
  msg += ": " + FixedYAMLReason(text);
  return util::Error(msg);
}

}  // namespace drel::kube
