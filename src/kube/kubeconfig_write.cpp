/*
 * Updates the auth-provider settings of one user inside a kubeconfig file. WriteAuthProviderConfig
 * reads the text, SetAuthProviderConfig produces the new text in memory, and rewrite puts it into
 * the same inode, trying to restore the old text if writing fails. KubeconfigLock is a separate
 * lock file that the writer doesn't take itself, so callers who need exclusion must hold one
 * around the call.
 */
#include "kube/kubeconfig_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "kube/document_errors.h"
#include "util/file.h"
#include "util/strings.h"
#include "util/yaml.h"
#include "util/yaml_write.h"

namespace drel::kube {

// Edits the parsed tree and writes all of it back, so keys it doesn't know survive, but YAML
// comments and layout don't pass through JSON. An empty document is refused, unlike in
// Kubeconfig::Parse, as it has no user to change.
util::Result<std::string> SetAuthProviderConfig(std::string_view kubeconfig,
                                                const std::string& user,
                                                const std::map<std::string, std::string>& values) {
  auto root = util::YAMLToJSON(kubeconfig);
  if (!root) return util::Fail(YAMLErrorWithoutInput(root.error()));
  if (!root->is_object()) return util::Failf("a kubeconfig must be a mapping");
  auto users = root->find("users");
  if (users != root->end() && users->is_array()) {
    for (util::Json& entry : *users) {
      if (!entry.is_object() || entry.value("name", util::Json()) != user) continue;
      util::Json* ap = nullptr;
      if (auto body = entry.find("user"); body != entry.end() && body->is_object()) {
        if (auto a = body->find("auth-provider"); a != body->end() && a->is_object()) ap = &*a;
      }
      if (ap == nullptr) return util::Failf("user {} has no auth-provider", util::GoQuote(user));
      // Indexing creates a null config when there is none, and the next line turns that into a
      // mapping. Keys absent from values keep their content: setting id-token leaves client-id
      // alone.
      util::Json& cfg = (*ap)["config"];
      if (!cfg.is_object()) cfg = util::Json::object();
      for (const auto& [k, v] : values) cfg[k] = v;
      util::YAMLWriteOptions o;
      o.indent = 2;
      return util::MarshalYAML(*root, o);
    }
  }
  return util::Failf("user {} is not in the kubeconfig", util::GoQuote(user));
}

namespace {

util::Error pathError(const char* op, const std::string& path, int err) {
  return util::Error(std::string(op) + " " + path + ": " + util::ErrnoText(err));
}

// Writes from offset 0 and continues after short writes: if 6 of 10 bytes go through, the next
// call writes 4 at offset 6.
util::Status writeAt(int fd, const std::string& path, std::string_view text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::pwrite(fd, text.data() + off, text.size() - off, off_t(off));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is treated as an I/O error, otherwise the loop might never end.
    if (n <= 0) return util::Fail(pathError("write", path, n < 0 ? errno : EIO));
    off += size_t(n);
  }
  // Cuts off the tail of a longer old text, so 100 bytes replaced by 80 leave no 20 stale ones.
  // When old text is put back, it also removes any growth.
  if (::ftruncate(fd, off_t(text.size())) != 0) {
    return util::Fail(pathError("truncate", path, errno));
  }
  return {};
}

// Replaces the content of the open file old -> text without a new inode.
util::Status rewrite(int fd, const std::string& path, const std::string& old,
                     const std::string& text) {
  // Running out of space shows here, before anything was changed (the size
  // stays, so a crash leaves the old text). Not every file system can say.
  if (text.size() > old.size() &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(text.size())) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS && errno != EINVAL) {
    return util::Fail(pathError("write", path, errno));
  }
  if (auto st = writeAt(fd, path, text); !st) {
    // Best effort to put the old text back; the write's failure is the one to report.
    writeAt(fd, path, old).IgnoreError();
    return st;
  }
  // EINVAL means the descriptor can't be synced, which isn't a failed write. On other errors the
  // new text stays in the file.
  if (::fsync(fd) != 0 && errno != EINVAL) return util::Fail(pathError("sync", path, errno));
  return {};
}

}  // namespace

util::Result<KubeconfigLock> KubeconfigLock::Acquire(const std::string& kubeconfigPath) {
  std::string lock = kubeconfigPath + ".lock";
  // O_EXCL makes creation fail if the lock file exists, so a held lock is an immediate error with
  // no waiting. The file's existence is the lock, hence the descriptor isn't kept.
  int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return util::Fail(pathError("open", lock, errno));
  ::close(fd);
  return KubeconfigLock(std::move(lock));
}

KubeconfigLock::~KubeconfigLock() {
  // An empty path stands for no lock held.
  if (!path_.empty()) ::unlink(path_.c_str());
}

util::Status WriteAuthProviderConfig(const std::string& path, const std::string& user,
                                     const std::map<std::string, std::string>& values) {
  // Opened without O_CREAT or O_TRUNC: a missing or unwritable file fails before any work, and the
  // old content stays until rewrite.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return util::Fail(pathError("open", path, errno));
  auto text = util::ReadFile(path);
  util::Status st;
  if (!text) {
    st = util::Fail(text.error());
  } else if (auto updated = SetAuthProviderConfig(*text, user, values); !updated) {
    st = util::Fail(util::Wrapf(updated.error(), "{}", path));
  } else {
    st = rewrite(fd, path, *text, *updated);
  }
  ::close(fd);
  return st;
}

}  // namespace drel::kube
