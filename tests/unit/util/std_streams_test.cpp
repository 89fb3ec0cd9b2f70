/*
 * Checks that failed writes to standard output turn into the right exit status and error line;
 * each child calls RouteStdStreams first, then swaps descriptor 1, writes, and exits with what
 * FinishStdStreams returns.
 */
#include "util/std_streams.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

namespace drel::util {
namespace {

// Each case runs in a child process whose standard output is replaced.
void Redirect(int fd) {
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
}

// Every write to /dev/full fails with "no space left". EXPECT_EXIT matches its pattern against the
// child's standard error, so the anchors demand exactly one line there.
TEST(StdStreamsDeathTest, FullDeviceFailsTheRunWithAnErrorLine) {
  EXPECT_EXIT(
      {
        RouteStdStreams();
        Redirect(::open("/dev/full", O_WRONLY));
        std::cout << "v1.0.0\n";
        std::exit(FinishStdStreams(0));
      },
      ::testing::ExitedWithCode(1), "^Error: write /dev/stdout: no space left on device\n$");
}

// The loop writes 2000 lines of 17 bytes, 34000 in all, and the fputs adds output that bypasses
// std::cout.
TEST(StdStreamsDeathTest, FailureInsideALongOutputIsKept) {
  // More than stdio's buffer: the failure happens in an intermediate flush,
  // long before the end of the run.
  EXPECT_EXIT(
      {
        RouteStdStreams();
        Redirect(::open("/dev/full", O_WRONLY));
        for (int i = 0; i < 2000; ++i) std::cout << "a line of output\n";
        std::fputs("direct\n", stdout);
        std::exit(FinishStdStreams(0));
      },
      ::testing::ExitedWithCode(1), "^Error: write /dev/stdout: no space left on device\n$");
}

TEST(StdStreamsDeathTest, ClosedPipeEndsQuietly) {
  // With SIGPIPE ignored, writing to the readerless pipe returns an error instead of killing the
  // child.
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_IGN);
        int p[2];
        if (::pipe(p) != 0) std::abort();
        ::close(p[0]);
        RouteStdStreams();
        Redirect(p[1]);
        std::cout << "listed\n";
        std::exit(FinishStdStreams(0));
      },
      ::testing::ExitedWithCode(1), ::testing::IsEmpty());
}

// A status of 3 shows that the caller's value is passed through, not replaced by 0 or 1.
TEST(StdStreamsDeathTest, WrittenOutputKeepsTheStatus) {
  EXPECT_EXIT(
      {
        RouteStdStreams();
        Redirect(::open("/dev/null", O_WRONLY));
        std::cout << "fine\n";
        std::exit(FinishStdStreams(3));
      },
      ::testing::ExitedWithCode(3), ::testing::IsEmpty());
}

}  // namespace
}  // namespace drel::util
