#pragma once

// Helpers shared by the record tests: JSON from text, and a record's decode
// and write back.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "util/json.h"

namespace drel::api::testing {

inline util::Json J(std::string_view text) {
  auto j = util::ParseJSON(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : util::Json();
}

// Decodes text as T and writes it back (compact); an error as "error: ...".
template <typename T>
std::string RoundTrip(std::string_view text) {
  auto r = T::FromJSON(J(text));
  if (!r) return "error: " + r.error().Text();
  return util::MarshalJSON(r->ToJSON());
}

}  // namespace drel::api::testing
