#include "e2e/harness/terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace drel::e2e {

std::unique_ptr<Terminal> Terminal::Start(const std::string& program, const RunOptions& o) {
  std::string path = FindProgram(program);
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), o.args.begin(), o.args.end());
  RunOptions withTerm = o;
  if (!withTerm.env.contains("TERM")) withTerm.env["TERM"] = "xterm";
  std::vector<std::string> envStore = BuildEnv(withTerm);
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::unique_ptr<Terminal> t(new Terminal());
  // A wide terminal keeps long lines from wrapping.
  winsize size{.ws_row = 50, .ws_col = 400, .ws_xpixel = 0, .ws_ypixel = 0};
  t->pid_ = ::forkpty(&t->master_, nullptr, nullptr, &size);
  if (t->pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (t->pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(126);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return t;
}

Terminal::~Terminal() {
  if (!ended_ && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool Terminal::ReadSome(std::chrono::milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (n < 0) return errno == EINTR;
  if (n == 0) return true;
  char buf[4096];
  ssize_t r = ::read(master_, buf, sizeof buf);
  if (r > 0) {
    output_.append(buf, static_cast<size_t>(r));
    return true;
  }
  // EIO: every process holding the terminal has ended.
  return r < 0 && (errno == EINTR || errno == EAGAIN);
}

bool Terminal::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (output_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!ReadSome(std::min(left, std::chrono::milliseconds(500)))) {
      return output_.find(text) != std::string::npos;
    }
  }
  return true;
}

void Terminal::Type(const std::string& keys) {
  ssize_t w = ::write(master_, keys.data(), keys.size());
  (void)w;
}

int Terminal::Wait(std::chrono::milliseconds timeout) {
  if (ended_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int st = 0;
  bool open = true;
  for (;;) {
    pid_t done = ::waitpid(pid_, &st, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      ended_ = true;
      return status_ = -1;
    }
    // Once the terminal is closed only the exit is left to wait for.
    if (!open) {
      ::waitpid(pid_, &st, 0);
      break;
    }
    open = ReadSome(std::chrono::milliseconds(200));
  }
  // What the program wrote before it ended. The terminal hands written bytes
  // to this side a moment later, so the last ones may not be readable yet
  // when the exit is seen: read until the terminal reports that every writer
  // is gone, or nothing more comes for a while.
  while (open) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) break;
    open = ReadSome(std::chrono::milliseconds(0));
  }
  ended_ = true;
  status_ = WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
  return status_;
}

}  // namespace drel::e2e
