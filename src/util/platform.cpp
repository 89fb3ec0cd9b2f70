#include "util/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#if defined(__linux__)
#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#endif

namespace drel::util {

std::string HomeFromPasswd(std::string_view passwd, unsigned uid) {
  const std::string id = std::to_string(uid);
  while (!passwd.empty()) {
    size_t eol = passwd.find('\n');
    std::string_view line = passwd.substr(0, eol);
    passwd = eol == std::string_view::npos ? std::string_view() : passwd.substr(eol + 1);
    if (line.empty() || line.front() == '#') continue;
    // name:password:uid:gid:gecos:home:shell
    std::string_view fields[6];
    size_t n = 0;
    for (; n < 6; ++n) {
      size_t colon = line.find(':');
      fields[n] = line.substr(0, colon);
      if (colon == std::string_view::npos) break;
      line.remove_prefix(colon + 1);
    }
    if (n >= 5 && fields[2] == id) return std::string(fields[5]);
  }
  return "";
}

#if defined(__linux__)

int PipeCloseOnExec(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno; }

int KeepOnlyStandardDescriptors(posix_spawn_file_actions_t* actions, posix_spawnattr_t*) {
  return ::posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
}

bool StaticallyLinked() {
  // A dynamically linked program names its loader in a PT_INTERP header.
  const auto* ph = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
  unsigned long n = ::getauxval(AT_PHNUM);
  if (ph == nullptr) return false;
  for (unsigned long i = 0; i < n; ++i) {
    if (ph[i].p_type == PT_INTERP) return false;
  }
  return true;
}

#else

// Two steps instead of pipe2: a descriptor leaks into a child spawned by
// another thread in between only if that spawn keeps descriptors, and ours
// never does (KeepOnlyStandardDescriptors).
int PipeCloseOnExec(int fds[2]) {
  if (::pipe(fds) != 0) return errno;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      int err = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return err;
    }
  }
  return 0;
}

#if defined(__APPLE__)
int KeepOnlyStandardDescriptors(posix_spawn_file_actions_t* actions, posix_spawnattr_t* attr) {
  // Everything not named by a file action is closed in the child.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (int rc = ::posix_spawn_file_actions_addinherit_np(actions, fd); rc != 0) return rc;
  }
  short flags = 0;
  if (int rc = ::posix_spawnattr_getflags(attr, &flags); rc != 0) return rc;
  return ::posix_spawnattr_setflags(attr, short(flags | POSIX_SPAWN_CLOEXEC_DEFAULT));
}
#else
#error "KeepOnlyStandardDescriptors has no implementation for this system"
#endif

bool StaticallyLinked() { return false; }

#endif

}  // namespace drel::util
