/*
 * Produces the timestamps, UUIDs and random name suffixes as text, with times in UTC and random
 * bytes from OpenSSL.
 */
#include "meta_values.h"

#include <openssl/rand.h>

#include <cstdio>
#include <ctime>

namespace drel::emulator {

std::string FormatRFC3339(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string NowRFC3339() { return FormatRFC3339(std::time(nullptr)); }

std::string NewUID() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  // Sets the version (4) and variant bits of a random UUID: 0xff becomes 0x4f in byte 6 and 0xbf
  // in byte 8.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  char buf[40];
  snprintf(buf, sizeof buf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
           b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
           b[14], b[15]);
  return buf;
}

std::string RandomSuffix() {
  static const char alphabet[] = "bcdfghjklmnpqrstvwxz2456789";
  unsigned char b[5];
  RAND_bytes(b, sizeof b);
  std::string s;
  // 27 is the length of the alphabet and must change with it; byte 30 gives index 3, 'f'.
  for (unsigned char c : b) s += alphabet[c % 27];
  return s;
}

}  // namespace drel::emulator
