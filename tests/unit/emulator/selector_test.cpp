// Label selectors: parsing, matching, the API form.
#include "selector.h"

#include <gtest/gtest.h>

#include "unit/emulator/parse.h"
#include "util/json.h"

namespace drel::emulator {
namespace {

using testing::J;

// All rows use the same three labels, one of them with an empty value, to tell "present but empty"
// from "absent".
TEST(LabelSelectorTest, ParsesAndMatchesEveryOperator) {
  Json labels = J(R"({"app":"web","tier":"front","empty":""})");
  struct Case {
    const char* selector;
    bool matches;
  };
  // A selector without terms matches everything. "=" and "==" mean the same, while "!=" and
  // "notin" hold for a missing key too. "!tier" is false because the key exists, whatever its
  // value.
  for (const auto& c : std::vector<Case>{{"", true},
                                         {"app=web", true},
                                         {"app==web", true},
                                         {"app=db", false},
                                         {"app!=db", true},
                                         {"missing!=x", true},
                                         {"app in (db, web)", true},
                                         {"app notin (web)", false},
                                         {"missing notin (web)", true},
                                         {"tier", true},
                                         {"!tier", false},
                                         {"!missing", true},
                                         {"empty=", true},
                                         {"app=web, tier in (front),!missing", true}}) {
    auto s = LabelSelector::Parse(c.selector);
    ASSERT_TRUE(s) << c.selector << ": " << s.error().message;
    EXPECT_EQ(s->Matches(labels), c.matches) << c.selector;
  }
  // Each string is close to a valid selector but breaks the grammar in one spot, such as a set
  // without its parentheses or with nothing in it.
  for (const char* bad : {"a b", "a in b", "=x", "a=b c", "a in ()"}) {
    auto s = LabelSelector::Parse(bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().code, 400) << bad;
  }
}

// Both parts of the API form must hold: a = "1" from matchLabels, and b outside the set ["2"] from
// matchExpressions.
TEST(LabelSelectorTest, APIFormAndNullSelector) {
  auto s = LabelSelector::FromJson(J(
      R"({"matchLabels":{"a":"1"},"matchExpressions":[{"key":"b","operator":"NotIn","values":["2"]}]})"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Matches(J(R"({"a":"1","b":"3"})")));
  EXPECT_FALSE(s->Matches(J(R"({"a":"1","b":"2"})")));
  auto all = LabelSelector::FromJson(J("{}"));
  EXPECT_TRUE(all->Matches(J("{}"))) << "an empty selector matches everything";
  // Null stands for "no selector given" and matches nothing, so it must not be treated like the
  // empty object above.
  auto none = LabelSelector::FromJson(Json());
  EXPECT_FALSE(none->Matches(J("{}"))) << "a null selector matches nothing";
}

}  // namespace
}  // namespace drel::emulator
