/*
 * Converts bytes to and from base64 text, three bytes to four characters. The standard pair does
 * the bit work; the URL pair wraps it, swapping two alphabet characters and dropping or refusing
 * padding.
 */
#include "util/base64.h"

namespace drel::util {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int decodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    unsigned v =
        (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8 | (unsigned char)data[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes remain, and missing bits count as zero. The single byte "M" becomes "TQ==".
  if (i < data.size()) {
    unsigned v = (unsigned char)data[i] << 16;
    if (i + 1 < data.size()) v |= (unsigned char)data[i + 1] << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < data.size() ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == '=' && text.size() - n < 2) --n;
  std::string out;
  out.reserve(n * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    int d = decodeChar(text[i]);
    if (d < 0) return Failf("illegal base64 data at input byte {}", i);
    acc = acc << 6 | unsigned(d);
    bits += 6;
    // After each character fewer than 8 bits are pending, so older bits shifted out of acc no
    // longer matter.
    if (bits >= 8) {
      bits -= 8;
      out += char(acc >> bits & 0xff);
    }
  }
  // A lone last character carries 6 bits, too few for a byte.
  if (n % 4 == 1) return Failf("illegal base64 data at input byte {}", n - 1);
  return out;
}

std::string Base64RawURLEncode(std::string_view data) {
  std::string b = Base64Encode(data);
  while (!b.empty() && b.back() == '=') b.pop_back();
  for (char& c : b) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return b;
}

Result<std::string> Base64RawURLDecode(std::string_view text) {
  std::string std(text);
  for (size_t i = 0; i < std.size(); ++i) {
    char& c = std[i];
    // Must come before the swaps below, after which a translated "-" could not be told from a
    // forbidden "+".
    if (c == '+' || c == '/' || c == '=') return Failf("illegal base64 data at input byte {}", i);
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  return Base64Decode(std);
}

}  // namespace drel::util
