#pragma once

// JSON from the text of a test case (a fixture, so a parse error throws).

#include "util/json.h"

namespace drel::emulator::testing {

inline util::Json J(const char* text) { return util::Json::parse(text); }

}  // namespace drel::emulator::testing
