#include "util/url_escape.h"

#include <gtest/gtest.h>

namespace drel::util {
namespace {

TEST(PercentEscapeTest, OnlyUnreservedCharactersStay) {
  struct Case {
    std::string in;
    bool spaceAsPlus;
    std::string want;
  } cases[] = {
      {"aZ09-._~", false, "aZ09-._~"},
      {"a b", false, "a%20b"},
      {"a b", true, "a+b"},
      {"k=v,x!=y&z/%+", false, "k%3Dv%2Cx%21%3Dy%26z%2F%25%2B"},
      {"\xC3\xA9\x01", true, "%C3%A9%01"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentEscape(c.in, c.spaceAsPlus), c.want) << c.in;
}

}  // namespace
}  // namespace drel::util
