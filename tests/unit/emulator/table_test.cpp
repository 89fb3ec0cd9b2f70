// Printer columns: JSONPath and ages.
#include "table.h"

#include <gtest/gtest.h>

#include "unit/emulator/parse.h"
#include "util/json.h"

namespace drel::emulator {
namespace {

using testing::J;

// The filter picks a condition by its type, so Ready is found although it comes second. Indexes
// count from zero: [1] gives 2. A wildcard yields its first match, 1, the outer braces are
// optional, and a missing path gives null.
TEST(TableTest, JSONPathOfPrinterColumns) {
  Json obj = J(
      R"({"status":{"conditions":[{"type":"Synced","status":"False"},{"type":"Ready","status":"True"}]},
                   "spec":{"items":[{"n":1},{"n":2}]}})");
  EXPECT_EQ(EvalJSONPath(obj, R"(.status.conditions[?(@.type=="Ready")].status)"), "True");
  EXPECT_EQ(EvalJSONPath(obj, ".spec.items[1].n"), 2);
  EXPECT_EQ(EvalJSONPath(obj, "{.spec.items[*].n}"), 1);
  EXPECT_TRUE(EvalJSONPath(obj, ".spec.missing").is_null());
}

// A small negative age counts as zero, a larger one is invalid. 125 seconds are 2 * 60 + 5, hence
// "2m5s", while 119 stay in seconds. A zero remainder is dropped, as in "10m", and 1100 days are 3
// * 365 + 5, hence "3y5d".
TEST(TableTest, HumanDurationLikeKubectl) {
  struct Case {
    long long seconds;
    const char* text;
  };
  for (const auto& c : std::vector<Case>{{-5, "<invalid>"},
                                         {-1, "0s"},
                                         {0, "0s"},
                                         {119, "119s"},
                                         {125, "2m5s"},
                                         {600, "10m"},
                                         {3 * 3600, "3h"},
                                         {3 * 3600 + 60, "3h1m"},
                                         {30 * 3600, "30h"},
                                         {3 * 86400 + 3600, "3d1h"},
                                         {30 * 86400, "30d"},
                                         {3 * 365 * 86400 + 86400 * 5, "3y5d"}}) {
    EXPECT_EQ(HumanDuration(c.seconds), c.text) << c.seconds;
  }
}

}  // namespace
}  // namespace drel::emulator
