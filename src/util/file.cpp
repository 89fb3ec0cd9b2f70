/*
 * Wraps POSIX file calls so that failures come back as errors reading "operation path: reason",
 * like Go's. Reads and writes loop until all data is through and start again when a signal
 * interrupts them. WriteFile and AppendFile differ only in their open flags and leave the rest to
 * WriteAll.
 */
#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/platform.h"

namespace drel::util {

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  // Lowers a leading capital, "No such file" to "no such file", unless a second capital follows,
  // as in an acronym.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

namespace {
Error PathError(const char* op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + ErrnoText(err));
}

// Takes over fd and closes it on success and failure alike, so callers must not use it afterwards.
// A write may accept only part of the data, hence the running offset.
Status WriteAll(int fd, const std::string& path, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return Fail(PathError("write", path, err));
    }
    off += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts.
  if (::close(fd) != 0) return Fail(PathError("close", path, errno));
  return {};
}
}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(PathError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return WriteAll(fd, path, data);
}

Status AppendFile(const std::string& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return WriteAll(fd, path, data);
}

Status MkdirAll(const std::string& path, unsigned mode) {
  if (path.empty()) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  // Parents come first: for "/a/b" the call recurses to "/a", whose only slash is at position 0
  // and ends the recursion.
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    auto parent = MkdirAll(path.substr(0, slash), mode);
    if (!parent) return parent;
  }
  // Another process may create the directory after the stat above, so finding it there is no
  // failure.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return Fail(PathError("mkdir", path, errno));
  }
  return {};
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  // Exactly one slash joins the parts: "/a/" and "/b" give "/a/b". A root of "/" is kept, so "/"
  // and "b" give "/b".
  std::string out(a);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out != "/") out += '/';
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  out += b;
  return out;
}

std::string HomeDir() {
  const char* h = std::getenv("HOME");
  // An empty HOME is treated like an unset one.
  if (h != nullptr && *h != '\0') return h;
  // The passwd file, as Go programs built without cgo (kubectl among them)
  // read it: getpwuid would go through the name service switch, which in the
  // static program loads the host's shared C library, and its mere presence
  // makes the static link warn about that.
  auto passwd = ReadFile("/etc/passwd");
  // An unreadable passwd file yields an empty string, not an error.
  return passwd ? HomeFromPasswd(*passwd, ::getuid()) : "";
}

}  // namespace drel::util
