/*
 * Turns an impersonation into request headers and writes a header in the form libcurl takes. Extra
 * keys are percent-encoded first and put in canonical case after, while values pass through
 * unchanged, so a caller must test them with ValidHeaderValue before sending.
 */
#include "kube/request_headers.h"

#include <fmt/format.h>

namespace drel::kube {
namespace {

// The bytes of an HTTP token (RFC 7230), which a header name consists of.
bool tokenByte(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

std::string escapeHeaderKey(std::string_view key) {
  std::string out;
  for (unsigned char c : key) {
    // "%" is a token byte too, but it is escaped so that a literal "%2F" in a key stays distinct
    // from an encoded "/".
    if (!tokenByte(c) || c == '%') {
      out += fmt::format("%{:02X}", c);
    } else {
      out += char(c);
    }
  }
  return out;
}

// Upper case at the start and after each "-", lower case elsewhere.
std::string canonicalName(std::string name) {
  bool upper = true;
  for (char& c : name) {
    if (upper && c >= 'a' && c <= 'z') {
      c = char(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = char(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return name;
}

}  // namespace

std::vector<HeaderField> ImpersonationHeaders(const Impersonation& im) {
  std::vector<HeaderField> out;
  if (im.Empty()) return out;
  out.emplace_back("Impersonate-User", im.user);
  if (!im.uid.empty()) out.emplace_back("Impersonate-Uid", im.uid);
  for (const std::string& g : im.groups) out.emplace_back("Impersonate-Group", g);
  for (const auto& [key, values] : im.extra) {
    // The case pass also runs over the escapes: key "a/b" becomes "a%2Fb" and ends as
    // "Impersonate-Extra-A%2fb".
    std::string name = canonicalName("Impersonate-Extra-" + escapeHeaderKey(key));
    for (const std::string& v : values) out.emplace_back(name, v);
  }
  return out;
}

bool ValidHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    // Bytes from 0x80 up pass, since c is unsigned.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string CurlHeaderLine(const HeaderField& field) {
  if (field.second.empty()) return field.first + ";";
  return field.first + ": " + field.second;
}

}  // namespace drel::kube
