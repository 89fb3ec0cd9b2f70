#pragma once

// A program on a pseudo-terminal of its own, seen as a user sees it: what it
// writes to the terminal (standard output and standard error together, with
// the terminal's line endings) and keys typed into it (Ctrl-C is "\x03").

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "e2e/harness/harness.h"

namespace drel::e2e {

class Terminal {
 public:
  // Starts program with options' arguments, environment, HOME and working
  // directory (standard input is the terminal; stdinText is not used). TERM
  // is "xterm" unless options set it. Throws when the terminal cannot be made.
  static std::unique_ptr<Terminal> Start(const std::string& program, const RunOptions& options);
  ~Terminal();  // kills the program (and its process group) if it still runs
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads until the output holds text (true) or timeout passes or the
  // program closes the terminal (false).
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
  // Types keys into the terminal.
  void Type(const std::string& keys);
  // Reads until the program ends and returns its status (128+N when signal N
  // ended it; -1 when it still ran at the timeout and was killed).
  int Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));
  // Everything written so far.
  const std::string& Output() const { return output_; }
  // The program's process id (it leads its own process group).
  pid_t Pid() const { return pid_; }

 private:
  Terminal() = default;
  // One read of whatever is there within timeout; false once the terminal is closed.
  bool ReadSome(std::chrono::milliseconds timeout);

  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
  std::string output_;
};

}  // namespace drel::e2e
