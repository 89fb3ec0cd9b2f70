#include "kube/progress.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <ostream>

namespace drel::kube {

namespace {

std::shared_ptr<WaitProgress>& current() {
  static std::shared_ptr<WaitProgress> progress;
  return progress;
}

std::string& label() {
  static std::string text;
  return text;
}

// Back to the start of the line, and everything after the cursor erased.
constexpr std::string_view kEraseLine = "\r\x1b[K";

// Read by the interrupt handler: whether a status line is on the terminal,
// and where to erase it.
std::atomic<bool> lineShown{false};
std::atomic<int> eraseFd{-1};

extern "C" void eraseAndDie(int sig) {
  int fd = eraseFd.load();
  if (lineShown.load() && fd >= 0) {
    ssize_t ignored = ::write(fd, kEraseLine.data(), kEraseLine.size());
    (void)ignored;
  }
  // The handler was reset on entry: the signal now ends the process as usual.
  ::raise(sig);
}

class TerminalStatusLine final : public WaitProgress {
 public:
  explicit TerminalStatusLine(std::ostream& out) : out_(out) {}

  void Update(std::string_view what, Duration elapsed, Duration limit) override {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    // Marked before it is drawn: an interrupt that comes as soon as the line
    // is on the terminal must find it marked, or the line stays behind.
    shown_ = true;
    lineShown = true;
    out_ << kEraseLine << what << " (" << seconds << "s";
    if (limit > Duration::zero()) out_ << " of " << FormatLimit(limit);
    out_ << ")" << std::flush;
  }

  void Clear() override {
    if (!shown_) return;
    out_ << kEraseLine << std::flush;
    shown_ = false;
    lineShown = false;
  }

 private:
  std::ostream& out_;
  bool shown_ = false;
};

}  // namespace

WaitProgress* GetWaitProgress() { return current().get(); }

std::shared_ptr<WaitProgress> SetWaitProgress(std::shared_ptr<WaitProgress> progress) {
  std::swap(current(), progress);
  return progress;
}

WaitLabel::WaitLabel(std::string what) : previous_(std::move(label())) {
  label() = std::move(what);
}

WaitLabel::~WaitLabel() { label() = std::move(previous_); }

const std::string& WaitLabel::Current() { return label(); }

std::shared_ptr<WaitProgress> NewTerminalStatusLine(std::ostream& out) {
  return std::make_shared<TerminalStatusLine>(out);
}

void EraseStatusLineOnInterrupt(int fd) {
  eraseFd = fd;
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = eraseAndDie;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

std::string FormatLimit(Duration limit) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(limit).count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  auto h = ms / 3'600'000;
  auto m = ms / 60'000 % 60;
  auto s = ms / 1000 % 60;
  auto frac = ms % 1000;
  std::string sec = std::to_string(s);
  if (frac != 0) {
    std::string f = std::to_string(frac + 1000).substr(1);
    while (f.back() == '0') f.pop_back();
    sec += "." + f;
  }
  if (h > 0) return std::to_string(h) + "h" + std::to_string(m) + "m" + sec + "s";
  if (m > 0) return std::to_string(m) + "m" + sec + "s";
  return sec + "s";
}

}  // namespace drel::kube
