/*
 * Writes the new contents to a temporary file in the target's directory and renames it into place.
 * Mode, data and sync come before the rename; a failure at any step returns an error, removes the
 * temporary file and leaves the target alone.
 */
#include "util/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "util/file.h"

namespace drel::util {

Status ReplaceFile(const std::string& path, std::string_view data) {
  std::error_code ec;
  // Fails for a missing file. Renaming over an unresolved link would replace the link itself.
  std::string target = std::filesystem::canonical(path, ec).string();
  if (ec) return Failf("open {}: {}", path, ErrnoText(ec.value()));
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return Failf("stat {}: {}", path, ErrnoText(errno));
  std::string tmp = target + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Failf("create a temporary file beside {}: {}", path, ErrnoText(errno));
  auto fail = [&](const char* op) -> Status {
    // Saved first, since close and unlink may change errno.
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Failf("{} {}: {}", op, tmp, ErrnoText(err));
  };
  if (::fchmod(fd, st.st_mode & 07777) != 0) return fail("chmod");
  for (size_t off = 0; off < data.size();) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    off += size_t(n);
  }
  if (::fsync(fd) != 0) return fail("sync");
  // fail is not used here because it would close fd again.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Failf("close {}: {}", tmp, ErrnoText(err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Failf("rename {} {}: {}", tmp, target, ErrnoText(err));
  }
  return {};
}

}  // namespace drel::util
