/*
 * Trims and pads text by decoded runes instead of bytes, so a multi-byte character counts as one.
 */
#include "cli/text.h"

#include "util/strings.h"

namespace drel::cli {

namespace {

bool IsUnicodeSpace(int r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

std::string TrimTrailingWhitespaces(std::string_view s) {
  size_t end = 0;
  size_t i = 0;
  while (i < s.size()) {
    int r = util::DecodeRune(s, i);
    // DecodeRune has already moved i past the rune, so end sits just behind the last non-space
    // one: "a b " gives 3, and all-space input gives 0.
    if (!IsUnicodeSpace(r)) end = i;
  }
  return std::string(s.substr(0, end));
}

std::string RightPad(std::string_view s, size_t width) {
  size_t runes = 0;
  for (size_t i = 0; i < s.size();) {
    util::DecodeRune(s, i);
    ++runes;
  }
  std::string out(s);
  // The comparison also guards the unsigned subtraction, which would wrap for text wider than
  // width.
  if (runes < width) out.append(width - runes, ' ');
  return out;
}

}  // namespace drel::cli
