/*
 * Text helpers built around two scanners. DecodeRune reads one UTF-8 code point and moves the
 * caller's index, and validation and quoting are loops over it; trimming and field splitting test
 * single bytes with IsSpace. The functions returning strings make copies, so results do not depend
 * on the input staying alive.
 */
#include "util/strings.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace drel::util {

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (DecodeRune(s, i) < 0) return false;
  }
  return true;
}

// Needs i < s.size(). It moves i past the whole sequence on success and by one byte on failure, so
// a calling loop always ends and picks up again at the next byte: after a stray 0xC3, a following
// 'A' is still read.
int DecodeRune(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  int rune = 0;
  int min = 0;
  // The lead byte gives the length and the first bits; min is the smallest code point that needs
  // that length. E2 82 AC starts with 2, then becomes 0x82 and finally 0x20AC.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, rune = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, rune = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return -1;
  }
  if (i + len > s.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    rune = (rune << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 would give 0, below 0x80), values past the Unicode range and
  // surrogates.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += len;
  return rune;
}

// The inverse of DecodeRune, without its checks: r must be a valid code point. 0xE9 becomes C3 A9.
void AppendRune(std::string& out, int r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

namespace {
bool IsPrintableRune(int r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  // Matches the last two code points of every plane, such as 0xFFFE and 0x1FFFF.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  return true;
}
}  // namespace

std::string GoQuote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    int r = DecodeRune(s, i);
    if (r < 0) {
      // A failed decode consumed exactly one byte, so s[start] is all there is to show: 0xFF
      // becomes \xff.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[start]));
      continue;
    }
    switch (r) {
      // continue leaves the switch and goes on with the while loop, skipping the printable test
      // below.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrintableRune(r)) {
      out.append(s.substr(start, i - start));
    } else if (r < 0x20 || r == 0x7F) {
      out += fmt::format("\\x{:02x}", r);
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", r);
    } else {
      out += fmt::format("\\U{:08x}", r);
    }
  }
  out += '"';
  return out;
}

namespace {
// ASCII white space only; a no-break space in UTF-8 is not trimmed and does not separate fields.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

std::string TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string TrimRightSpace(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && IsSpace(s[e - 1])) --e;
  return std::string(s.substr(0, e));
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t b = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    // The test drops the empty field that trailing white space would leave.
    if (i > b) out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator is found at every position without moving b, so the loop below would never
  // end.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t b = 0;
  for (;;) {
    size_t p = s.find(sep, b);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(b));
      return out;
    }
    // Neighbouring separators give empty parts: "a,,b" splits into "a", "" and "b", and an empty s
    // gives one empty part.
    out.emplace_back(s.substr(b, p - b));
    b = p + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Works byte by byte in the current C locale. The unsigned char parameter matters, as tolower is
// undefined for negative values other than EOF.
std::string ToLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Folds through ToLower, so in the "C" locale only ASCII letters match across case.
bool EqualFold(std::string_view a, std::string_view b) { return ToLower(a) == ToLower(b); }

}  // namespace drel::util
