#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace drel::util {

// Standard base64 with padding, as Kubernetes writes []byte fields.
std::string Base64Encode(std::string_view data);
// Decodes standard base64; padding is optional, white space is not allowed.
// Errors read "illegal base64 data at input byte N".
Result<std::string> Base64Decode(std::string_view text);

// The URL alphabet ("-" and "_") without padding, as JWTs carry their parts
// (Go's base64.RawURLEncoding). Decoding refuses padding and the standard
// alphabet's "+" and "/", with the same error texts.
std::string Base64RawURLEncode(std::string_view data);
Result<std::string> Base64RawURLDecode(std::string_view text);

}  // namespace drel::util
