#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/error.h"

namespace drel::kube {

// The kubeconfig text with the given keys set in the auth-provider config of
// the user's entry (the first entry of that name). Everything else in the
// file is kept: other users, clusters and contexts, keys this program does
// not know, the order of keys. Comments and layout are not kept (kubectl
// does not keep them either); the text is written as YAML. Errors never quote
// the text.
util::Result<std::string> SetAuthProviderConfig(std::string_view kubeconfig,
                                                const std::string& user,
                                                const std::map<std::string, std::string>& values);

// The lock kubectl takes beside a kubeconfig file it changes: "<file>.lock",
// created exclusively and removed once the change is done. A lock that
// exists already belongs to another program changing the file, and is
// honoured: Acquire fails ("open <file>.lock: file exists").
class KubeconfigLock {
 public:
  static util::Result<KubeconfigLock> Acquire(const std::string& kubeconfigPath);
  KubeconfigLock(KubeconfigLock&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  KubeconfigLock& operator=(KubeconfigLock&&) = delete;
  ~KubeconfigLock();

 private:
  explicit KubeconfigLock(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// SetAuthProviderConfig on a file, which the caller has locked. The file is
// rewritten in place, as kubectl rewrites it: its owner, mode and hard links
// stay, and a bind-mounted file can be written. Space for the new text is
// reserved before the first byte changes, and a failed write puts the old
// text back, so the file is not left half-written.
util::Status WriteAuthProviderConfig(const std::string& path, const std::string& user,
                                     const std::map<std::string, std::string>& values);

}  // namespace drel::kube
