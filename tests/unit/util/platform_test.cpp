#include "util/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace drel::util {
namespace {

TEST(HomeFromPasswdTest, FindsTheUsersLine) {
  const std::string passwd =
      "# local users\n"
      "root:x:0:0:root:/root:/bin/bash\n"
      "\n"
      "svc:x:100:100::/srv/svc\n"  // no shell field
      "short:x:1000:1000:gecos\n"  // too few fields: skipped
      "alice:x:1000:1000:Alice:/home/alice:/bin/sh\n"
      "bob:x:10000:10000:Bob:/home/bob:/bin/sh";  // last line without a line break
  struct Case {
    unsigned uid;
    std::string want;
  } cases[] = {
      {0, "/root"},
      {100, "/srv/svc"},
      {1000, "/home/alice"},  // the malformed line with the same uid does not win
      {10000, "/home/bob"},
      {10, ""},  // a prefix of listed uids is not a match
      {4242, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HomeFromPasswd(passwd, c.uid), c.want) << c.uid;
  EXPECT_EQ(HomeFromPasswd("", 0), "");
}

TEST(PlatformTest, TestProgramsAreDynamicallyLinked) {
  // The unit tests link the shared C library; only tarn-addon is static
  // (the end-to-end tests check that one).
  EXPECT_FALSE(StaticallyLinked());
}

TEST(PlatformTest, PipeEndsAreCloseOnExec) {
  int fds[2];
  ASSERT_EQ(PipeCloseOnExec(fds), 0);
  for (int fd : fds) {
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
  }
}

}  // namespace
}  // namespace drel::util
