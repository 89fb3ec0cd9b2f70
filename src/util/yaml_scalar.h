#pragma once

#include <string>
#include <string_view>

#include "util/json.h"

namespace drel::util {

// Resolves one plain (unquoted) scalar the way YAML 1.1 tooling does:
//   ResolvePlainScalar("yes") == Json(true), ResolvePlainScalar("0x1F") == Json(31),
//   ResolvePlainScalar("1e400") == Json("1e400") (too large for a float: text).
Json ResolvePlainScalar(const std::string& text);

// Whether text is a YAML timestamp (a date, optionally with a time and zone).
bool IsYAMLTimestamp(std::string_view text);

}  // namespace drel::util
