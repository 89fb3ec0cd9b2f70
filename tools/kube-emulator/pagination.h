#pragma once

#include <cstdint>
#include <string>

#include "types.h"

namespace drel::emulator {

// Where the next page of a list starts: after the object at key start
// ("namespace/name"), as of version rv (0: whatever is current).
struct ContinueToken {
  uint64_t rv = 0;
  std::string start;
};

// The opaque text a list answers in metadata.continue.
std::string EncodeContinue(const ContinueToken& token);
// 400 for a token this server did not write.
Result<ContinueToken> DecodeContinue(const std::string& text);
// 410 for a token older than the retained history; the Status carries a
// token that continues from the same place with the current state.
APIError ExpiredContinue(const ContinueToken& stale);

}  // namespace drel::emulator
