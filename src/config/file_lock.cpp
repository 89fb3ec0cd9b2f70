#include "config/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <string>
#include <thread>

#include "util/file.h"

namespace drel::config {

namespace {

class RealClock : public LockClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(std::chrono::steady_clock::duration d) override { std::this_thread::sleep_for(d); }
};

#if defined(F_OFD_SETLK)
// Open-file-description locks: they conflict with the record locks of other
// processes, with other descriptions in this process, and are not dropped when
// an unrelated descriptor of the same file is closed.
int LockFirstByte(int fd, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}
#else
// Where open-file-description locks do not exist (macOS), flock locks belong
// to the open file description as well; they lock the whole file.
int LockFirstByte(int fd, short type, bool wait) {
  int op = type == F_UNLCK ? LOCK_UN : LOCK_EX | (wait ? 0 : LOCK_NB);
  for (;;) {
    if (::flock(fd, op) == 0) return 0;
    if (errno == EWOULDBLOCK) return EAGAIN;
    if (errno != EINTR) return errno;
  }
}
#endif

// A lock request running in the background; whoever finishes last (the
// request or the abandoning waiter) owns the descriptor's fate.
struct Pending {
  std::mutex mu;
  bool done = false;
  bool abandoned = false;
  int err = 0;
};

}  // namespace

std::string LockHolderOf(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
#if defined(F_OFD_GETLK)
  const int getlk = F_OFD_GETLK;
#else
  const int getlk = F_GETLK;
#endif
  // Record locks name their process; open-file-description and flock locks
  // belong to no process and leave the pid at -1.
  if (::fcntl(fd, getlk, &fl) != 0 || fl.l_type == F_UNLCK || fl.l_pid <= 0) {
    return "another process";
  }
  std::string who = "process " + std::to_string(fl.l_pid);
  if (auto comm = util::ReadFile("/proc/" + std::to_string(fl.l_pid) + "/comm")) {
    std::string name = *comm;
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    if (!name.empty()) who += " (" + name + ")";
  }
  return who;
}

std::string ParentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

LockClock& LockClock::Real() {
  static RealClock clock;
  return clock;
}

util::Result<FileLock> FileLock::Acquire(const std::string& path, std::mutex& processMutex,
                                         LockClock& clock,
                                         std::chrono::steady_clock::duration timeout,
                                         const LockWaitNotice& notice) {
  std::unique_lock guard(processMutex);
  if (auto st = util::MkdirAll(ParentDir(path), 0700); !st) return util::Fail(st.error());
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return util::Failf("open {}: {}", path, util::ErrnoText(errno));

  int err = LockFirstByte(fd, F_WRLCK, false);
  if (err == 0) return FileLock(fd, std::move(guard));
  if (err != EAGAIN && err != EACCES) {
    ::close(fd);
    return util::Fail(util::Error(util::ErrnoText(err)));
  }

  auto pending = std::make_shared<Pending>();
  std::thread([pending, fd] {
    int e = LockFirstByte(fd, F_WRLCK, true);
    std::lock_guard lock(pending->mu);
    if (pending->abandoned) {
      ::close(fd);
      return;
    }
    pending->done = true;
    pending->err = e;
  }).detach();

  constexpr auto kPoll = std::chrono::milliseconds(20);
  const auto start = clock.Now();
  const auto deadline = start + timeout;
  bool told = notice == nullptr;
  for (;;) {
    auto now = clock.Now();
    if (!told && now - start >= kLockNoticeAfter) {
      told = true;
      notice("Waiting for lock file " + path + " held by " + LockHolderOf(fd));
    }
    {
      std::lock_guard lock(pending->mu);
      if (pending->done) {
        if (pending->err == 0) return FileLock(fd, std::move(guard));
        ::close(fd);
        return util::Fail(util::Error(util::ErrnoText(pending->err)));
      }
      if (now >= deadline) {
        pending->abandoned = true;
        return util::Failf("timeout waiting for lock");
      }
    }
    clock.Sleep(std::min<std::chrono::steady_clock::duration>(deadline - now, kPoll));
  }
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), guard_(std::move(other.guard_)) {}

FileLock::~FileLock() {
  // A destructor has no one to tell; the descriptor is closed either way.
  if (Held()) Release().IgnoreError();
}

util::Status FileLock::Release() {
  if (!Held()) return {};
  int fd = std::exchange(fd_, -1);
  int err = LockFirstByte(fd, F_UNLCK, false);
  int closeErr = ::close(fd) == 0 ? 0 : errno;
  if (guard_.owns_lock()) guard_.unlock();
  if (err != 0) return util::Fail(util::Error(util::ErrnoText(err)));
  if (closeErr != 0) return util::Fail(util::Error(util::ErrnoText(closeErr)));
  return {};
}

}  // namespace drel::config
