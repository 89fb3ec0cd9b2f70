#pragma once

// What a long wait shows while it runs. Waits of the cluster client (the
// poller) report to the process's WaitProgress, which shows nothing unless the
// program installs one; the program installs a terminal status line only
// when standard error is a terminal, so output to files and pipes never
// changes.

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "kube/clock.h"

namespace drel::kube {

class WaitProgress {
 public:
  virtual ~WaitProgress() = default;
  // The wait for `what` has run for elapsed of its limit (zero: no limit);
  // called about once a second.
  virtual void Update(std::string_view what, Duration elapsed, Duration limit) = 0;
  // The wait ended: what Update showed disappears.
  virtual void Clear() = 0;
};

// The process's reporter (nullptr: none). Set returns the previous one.
WaitProgress* GetWaitProgress();
std::shared_ptr<WaitProgress> SetWaitProgress(std::shared_ptr<WaitProgress> progress);

// Names what the waits started during its lifetime wait for; waits without a
// label show nothing. Labels nest; the innermost one holds.
class WaitLabel {
 public:
  explicit WaitLabel(std::string what);
  ~WaitLabel();
  WaitLabel(const WaitLabel&) = delete;
  WaitLabel& operator=(const WaitLabel&) = delete;
  // "" outside any label.
  static const std::string& Current();

 private:
  std::string previous_;
};

// One status line on a terminal stream: "<what> (<seconds>s of <limit>)"
// rewritten in place, erased by Clear.
std::shared_ptr<WaitProgress> NewTerminalStatusLine(std::ostream& out);

// When the process is interrupted (SIGINT, SIGTERM) while a terminal status
// line is shown, the line is erased on fd before the signal ends the process
// as it would have without this.
void EraseStatusLineOnInterrupt(int fd);

// A limit as Go writes durations: "10m0s", "25s", "1h0m0s", "500ms".
std::string FormatLimit(Duration limit);

}  // namespace drel::kube
