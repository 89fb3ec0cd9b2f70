/*
 * Checks that wrapping an error puts context in front of its text while the root's classification
 * still holds.
 */
#include "util/error.h"

#include <gtest/gtest.h>

namespace drel::util {
namespace {

TEST(ErrorTest, WrapChainsMessagesAndKeepsReason) {
  Error root = Error("addons.addons.drel.dev \"x\" not found").WithAPIStatus(404, "NotFound");
  Error e = Wrap(Wrap(root, "unable to get addon"), "when describing addon");
  EXPECT_EQ(e.Text(),
            "when describing addon: unable to get addon: addons.addons.drel.dev \"x\" not found");
  EXPECT_TRUE(IsNotFound(e));
  EXPECT_FALSE(IsAlreadyExists(e));
  EXPECT_EQ(fmt::format("{}", e), e.Text());
  // This error carries no API status, so the denial has to be recognised from its text, even
  // behind a prefix.
  EXPECT_TRUE(
      IsDeniedRequestError(Wrap(Error("admission webhook \"v\" denied the request: no"), "x")));
}

}  // namespace
}  // namespace drel::util
