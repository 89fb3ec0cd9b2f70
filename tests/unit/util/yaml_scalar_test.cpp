#include "util/yaml_scalar.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace drel::util {
namespace {

TEST(YamlTest, ResolvesScalarsLikeKubectl) {
  struct Case {
    std::string in;
    Json want;
  } cases[] = {
      {"yes", true},
      {"Off", false},
      {"n", false},
      {"~", nullptr},
      {"", nullptr},
      {"0x1F", 31},
      {"0755", 493},
      {"-12", -12},
      {"1.5", 1.5},
      {"1e3", 1000.0},
      {"1.2.3", "1.2.3"},
      {"v1", "v1"},
      {"2001-12-14", "2001-12-14"},
      {"TRUE", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvePlainScalar(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace drel::util
