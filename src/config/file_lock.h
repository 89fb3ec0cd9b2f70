#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "util/error.h"

namespace drel::config {

// Time as the lock wait sees it. Tests replace it so that a long wait ends at
// once.
class LockClock {
 public:
  virtual ~LockClock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::steady_clock::duration d) = 0;
  static LockClock& Real();
};

inline constexpr std::chrono::seconds kLockTimeout{600};
// How long a lock is waited for before the wait is told about.
inline constexpr std::chrono::seconds kLockNoticeAfter{1};

// Told once, with one line (no line break), when a lock is still held by
// someone else after kLockNoticeAfter.
using LockWaitNotice = std::function<void(const std::string& line)>;

// Who holds a lock that fd's file description waits for: "process N (name)",
// or "another process" when the system does not tell.
std::string LockHolderOf(int fd);

// The directory part of a path: "." without a slash, "/" for a root entry.
std::string ParentDir(const std::string& path);

// An exclusive advisory lock on the first byte of a lock file, shared with
// every other program that locks the same file, plus a process-wide mutex so
// that two threads of this process never hold it together.
class FileLock {
 public:
  // Creates the file's directory (0700) and the file when missing, takes the
  // mutex, then waits at most timeout for the lock. On timeout the error is
  // "timeout waiting for lock"; the pending request is abandoned and, should
  // it succeed later, its file is closed at once. A wait longer than
  // kLockNoticeAfter is told to notice once: "Waiting for lock file <path>
  // held by <holder>".
  static util::Result<FileLock> Acquire(const std::string& path, std::mutex& processMutex,
                                        LockClock& clock = LockClock::Real(),
                                        std::chrono::steady_clock::duration timeout = kLockTimeout,
                                        const LockWaitNotice& notice = nullptr);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

  // Unlocks the byte, closes the file and releases the mutex.
  util::Status Release();
  bool Held() const { return fd_ >= 0; }

 private:
  FileLock(int fd, std::unique_lock<std::mutex> guard) : fd_(fd), guard_(std::move(guard)) {}
  int fd_ = -1;
  std::unique_lock<std::mutex> guard_;
};

}  // namespace drel::config
