#include "util/base64.h"

#include <gtest/gtest.h>

namespace drel::util {
namespace {

TEST(Base64, RoundTripsAndRejectsBadInput) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {std::string("\xff\x00\x01", 3), "/wAB"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    auto d = Base64Decode(c.encoded);
    ASSERT_TRUE(d) << c.encoded;
    EXPECT_EQ(*d, c.plain);
  }
  EXPECT_EQ(*Base64Decode("Zm8"), "fo");  // unpadded
  EXPECT_EQ(Base64Decode("Zm9v!").error().Text(), "illegal base64 data at input byte 4");
  EXPECT_FALSE(Base64Decode("Z"));
  EXPECT_FALSE(Base64Decode("Zm 9v"));
}

}  // namespace
}  // namespace drel::util
