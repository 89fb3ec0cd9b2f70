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

TEST(RedactedURLTest, OnlyAPasswordIsMasked) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://admin:SECRET@10.0.0.1:6443/api?x=1", "https://admin:***@10.0.0.1:6443/api?x=1"},
      {"https://admin:@h", "https://admin:***@h"},
      {"https://:SECRET@h", "https://:***@h"},
      // The last "@" of the authority ends the user information.
      {"https://a:S@CRET@h/p@q", "https://a:***@h/p@q"},
      {"https://admin@h/a:b@c", "https://admin@h/a:b@c"},
      {"https://h:6443/path?u=a:b@c", "https://h:6443/path?u=a:b@c"},
      {"h:6443", "h:6443"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedURL(c.in), c.want) << c.in;
}

// Every error that names a request spells it this way, as Go's HTTP client does.
TEST(RequestNameTest, MethodTitleCasedURLQuotedWithoutPassword) {
  struct Case {
    std::string method, url, want;
  } cases[] = {
      {"GET", "https://h:6443/version", "Get \"https://h:6443/version\""},
      {"delete", "https://h/api", "Delete \"https://h/api\""},
      {"PATCH", "https://admin:SECRET@h/x", "Patch \"https://admin:***@h/x\""},
      {"", "https://h", " \"https://h\""},
  };
  for (const auto& c : cases) EXPECT_EQ(RequestName(c.method, c.url), c.want) << c.method;
}

}  // namespace
}  // namespace drel::util
