#include "util/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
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

// The sweep on its own: a descriptor that is not close-on-exec, as one the
// program inherited would be, reaches a child started without the sweep and
// none started with it.
TEST(PlatformTest, TheSweepKeepsOnlyTheStandardDescriptors) {
  int devNull = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(devNull, 0);
  int fd = ::fcntl(devNull, F_DUPFD, 50);  // F_DUPFD leaves close-on-exec off
  ::close(devNull);
  ASSERT_GE(fd, 50);
  ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // The child's shell exits with 0 when it holds the descriptor.
  const std::string script = "test -e /dev/fd/" + std::to_string(fd);
  auto childHasIt = [&](bool sweep) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (sweep) {
      EXPECT_EQ(KeepOnlyStandardDescriptors(&actions, &attr), 0);
    }
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_TRUE(childHasIt(false));
  EXPECT_FALSE(childHasIt(true));
  ::close(fd);
}

}  // namespace
}  // namespace drel::util
