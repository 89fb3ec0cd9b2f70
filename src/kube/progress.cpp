#include "kube/progress.h"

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

class TerminalStatusLine final : public WaitProgress {
 public:
  explicit TerminalStatusLine(std::ostream& out) : out_(out) {}

  void Update(std::string_view what, Duration elapsed) override {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    out_ << kEraseLine << what << " (" << seconds << "s)" << std::flush;
    shown_ = true;
  }

  void Clear() override {
    if (!shown_) return;
    out_ << kEraseLine << std::flush;
    shown_ = false;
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

}  // namespace drel::kube
