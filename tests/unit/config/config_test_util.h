/*
 * Gives configuration tests a throwaway directory, an environment they control and a way to place
 * files. A test usually makes the directory, hands its path to the fake environment as home, and
 * writes files below it, so the real home and variables stay out of play. The directory and its
 * contents go when its owner is destroyed.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "config/env.h"
#include "util/file.h"

namespace drel::config::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "cfgtest.XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }
  std::string Join(std::string_view name) const { return util::JoinPath(path_, name); }

 private:
  std::string path_;
};

// An environment with its own variables and home directory.
struct FakeEnv {
  std::map<std::string, std::string, std::less<>> vars;
  std::optional<std::string> home;

  // The returned functions point back to this object, so later changes to vars and home take
  // effect at once. The object must outlive the Env and must not move.
  Env Make() const {
    return Env{[this](std::string_view name) -> std::optional<std::string> {
                 auto it = vars.find(name);
                 if (it == vars.end()) return std::nullopt;
                 return it->second;
               },
               [this]() -> util::Result<std::string> {
                 if (!home) return util::Failf("$HOME is not defined");
                 return *home;
               }};
  }
};

// Writes a file, creating its directory.
inline void Put(const std::string& path, std::string_view content) {
  auto slash = path.find_last_of('/');
  ASSERT_TRUE(util::MkdirAll(path.substr(0, slash)));
  ASSERT_TRUE(util::WriteFile(path, content));
}

}  // namespace drel::config::testing
