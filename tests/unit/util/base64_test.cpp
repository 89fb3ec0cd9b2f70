/*
 * Runs fixed pairs through two base64 codecs in both directions, standard with padding and
 * URL-safe without, and checks which malformed inputs each decoder refuses.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace drel::util {
namespace {

TEST(Base64, RoundTripsAndRejectsBadInput) {
  struct Case {
    // The explicit length keeps the zero byte, at which a string built from the bare literal would
    // end.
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

// Unlike the standard decoder, which takes "Zm8" without its padding, this one refuses padding
// where it is present.
TEST(Base64, RawURLAlphabetWithoutPadding) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {std::string("\xfb\xff\xbf", 3), "-_-_"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64RawURLEncode(c.plain), c.encoded);
    auto d = Base64RawURLDecode(c.encoded);
    ASSERT_TRUE(d) << c.encoded;
    EXPECT_EQ(*d, c.plain);
  }
  // Offsets count from zero: "-_/_" fails at 2, on the slash of the standard alphabet.
  for (const auto& [bad, at] : std::vector<std::pair<std::string, int>>{
           {"Zg==", 2}, {"+_-_", 0}, {"-_/_", 2}, {"Zm9v!", 4}, {"Z", 0}}) {
    auto d = Base64RawURLDecode(bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().Text(), "illegal base64 data at input byte " + std::to_string(at)) << bad;
  }
}

}  // namespace
}  // namespace drel::util
