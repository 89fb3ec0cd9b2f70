#pragma once

#include <cstdint>
#include <string>

namespace drel::emulator {

// Values the server assigns to object metadata: times, UIDs, name suffixes.

// A time in seconds since the epoch as RFC 3339 in UTC: "2026-01-02T03:04:05Z".
std::string FormatRFC3339(int64_t seconds);
std::string NowRFC3339();
std::string NewUID();
// The five characters a generateName is completed with.
std::string RandomSuffix();

}  // namespace drel::emulator
