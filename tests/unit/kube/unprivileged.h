#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "tempdir.h"

namespace drel::kube::testing {

// Runs body as a user without privileges: directly when the tests run as one,
// else (as root, which CI is) in a child process that has given up root for
// the ids of "nobody", with a temporary directory of its own. The child's
// failures are printed where they happen and fail the calling test.
inline void AsUnprivilegedUser(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  constexpr uid_t kNobody = 65534;
  TempDir tmp;
  ASSERT_EQ(::chown(tmp.path().c_str(), kNobody, kNobody), 0);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int rc = 2;  // could not drop privileges
    if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
        ::geteuid() == kNobody) {
      ::setenv("TMPDIR", tmp.path().c_str(), 1);
      body();
      rc = ::testing::Test::HasFailure() ? 1 : 0;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(rc);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged child ended with status " << status;
  ASSERT_NE(WEXITSTATUS(status), 2) << "could not give up root for uid " << kNobody;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the case failed as uid " << kNobody;
}

}  // namespace drel::kube::testing
