/*
 * Checks that replacing a file's contents keeps its mode, follows a symbolic link to its target,
 * and never creates a missing file, each in a fresh directory.
 */
#include "util/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "util/file.h"

namespace drel::util {
namespace {

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs this modifiable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "replace-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static unsigned mode(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type bits and leaves the permissions.
    return st.st_mode & 0777;
  }
  std::string dir_;
};

TEST_F(ReplaceFileTest, KeepsTheModeAndLeavesNoTemporaryFile) {
  std::string p = dir_ + "/config";
  // A umask can reduce the mode given at creation, so the chmod below sets 0640 exactly.
  ASSERT_TRUE(WriteFile(p, "old", 0640));
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(ReplaceFile(p, "new contents"));
  EXPECT_EQ(*ReadFile(p), "new contents");
  EXPECT_EQ(mode(p), 0640u);
  // A single entry means that only config itself is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(ReplaceFileTest, ASymbolicLinkStaysAndItsTargetIsReplaced) {
  std::string target = dir_ + "/real";
  std::string link = dir_ + "/link";
  ASSERT_TRUE(WriteFile(target, "old"));
  std::filesystem::create_symlink(target, link);
  ASSERT_TRUE(ReplaceFile(link, "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(*ReadFile(target), "new");
}

TEST_F(ReplaceFileTest, AMissingFileIsAnError) {
  auto st = ReplaceFile(dir_ + "/missing", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "open " + dir_ + "/missing: no such file or directory");
  // The failed call must not have created the file.
  EXPECT_FALSE(PathExists(dir_ + "/missing"));
}

}  // namespace
}  // namespace drel::util
