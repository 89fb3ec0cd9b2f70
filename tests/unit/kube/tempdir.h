#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "util/file.h"

namespace drel::kube::testing {

// A temporary directory removed with the fixture.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kube-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& content, unsigned mode = 0600) {
    std::string p = util::JoinPath(path_, name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    if (auto st = util::WriteFile(p, content, mode); !st) {
      throw std::runtime_error(st.error().Text());
    }
    std::filesystem::permissions(p, std::filesystem::perms(mode));
    return p;
  }

 private:
  std::string path_;
};

}  // namespace drel::kube::testing
