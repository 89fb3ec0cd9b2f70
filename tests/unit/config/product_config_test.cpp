/*
 * Checks how the product's configuration is read from its two files, with a metadata file choosing
 * the mode and a lock file guarding each of the three. Tests place files in a temporary home, read
 * through a fresh reader, and compare the merged document as JSON. Lock contention is real, since
 * a forked child holds the lock, but time is faked, so a ten-minute timeout passes without
 * sleeping. Notices about waiting are collected by the fixture.
 */
#include "config/product_config.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>

#include "config/file_lock.h"
#include "config_test_util.h"

namespace drel::config {
namespace {

using testing::FakeEnv;
using testing::Put;
using testing::TempDir;

// Lock time that passes only when the lock wait sleeps, and never really
// sleeps. onSleep runs at the first sleep; after it, time stands still.
class FakeClock : public LockClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return now_; }
  void Sleep(std::chrono::steady_clock::duration d) override {
    // Counts calls, even those made after time has stopped, whereas slept adds up only the time
    // that really moved the clock.
    ++sleeps;
    if (onSleep) {
      // Taken out and cleared before the call, so the hook runs once however many sleeps follow.
      auto f = std::move(onSleep);
      onSleep = nullptr;
      f();
      frozen_ = true;
    }
    if (!frozen_) {
      now_ += d;
      slept += d;
    }
  }
  std::function<void()> onSleep;
  std::chrono::steady_clock::duration slept{};
  int sleeps = 0;

 private:
  std::chrono::steady_clock::time_point now_{};
  bool frozen_ = false;
};

// Another program holding a record lock on the first byte of a file, as the
// host tool does while it reads or writes its configuration.
class LockHolder {
 public:
  // Returns only after the child has reported whether it got the lock, so a test can rely on
  // Locked() straight away.
  explicit LockHolder(const std::string& path) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
    // Record locks belong to a process, so one taken in the test's own process would not conflict
    // with the reader. It has to be held by another.
    pid_ = ::fork();
    // The child first closes its copy of the write end it later waits on. With that copy open, its
    // last read would never see end of file and the child would not exit.
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      struct flock fl {};
      // F_SETLK does not wait: if the byte is already locked, the child reports n instead of
      // blocking.
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = 0;
      fl.l_len = 1;
      char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) ? 'y' : 'n';
      (void)!::write(fromChild[1], &ok, 1);
      char c;
      (void)!::read(toChild[0], &c, 1);  // until the parent lets go
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The parent has closed its own write end of fromChild, so if the child dies before reporting,
    // the read below returns 0 and locked_ stays false.
    release_ = toChild[1];
    char ok = 'n';
    locked_ = ::read(fromChild[0], &ok, 1) == 1 && ok == 'y';
    ::close(fromChild[0]);
  }
  ~LockHolder() { Release(); }
  bool Locked() const { return locked_; }
  pid_t Pid() const { return pid_; }
  // Closing the pipe ends the child's read, and its exit drops the lock. Waiting for the child
  // means the lock is gone on return. A second call does nothing, so a test may release early and
  // leave the rest to the destructor.
  void Release() {
    if (pid_ <= 0) return;
    ::close(release_);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// Whether another process can take the record lock on the first byte now.
bool OtherProcessCanLock(const std::string& path) {
  // The probe needs its own process, because a process's own record locks never conflict with each
  // other. Any lock the child gets ends when it exits, so probing leaves nothing held.
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Returns bare names in a set, because directory iteration has no fixed order.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

class ProductConfigTest : public ::testing::Test {
 protected:
  std::string Dir() const { return tmp_.Join(".config/mirelo"); }
  std::string File(std::string_view name) const { return util::JoinPath(Dir(), name); }
  // Each call builds a new reader, so lock paths are worked out afresh. The clock and the notices
  // are shared, so their totals run on across calls in one test.
  util::Result<ProductClientConfig> Read() {
    ProductConfigReader reader(env_, clock_, kLockTimeout,
                               [this](const std::string& line) { notices_.push_back(line); });
    return reader.GetClientConfig();
  }
  // Puts a failure into the same string as a result, marked by "error: ", so one comparison covers
  // both.
  std::string ReadJSON() {
    auto got = Read();
    if (!got) return "error: " + got.error().Text();
    return util::MarshalJSON(got->document);
  }

  TempDir tmp_;
  FakeEnv fake_{{}, tmp_.Path()};
  Env env_ = fake_.Make();
  FakeClock clock_;
  std::vector<std::string> notices_;
};

TEST_F(ProductConfigTest, MissingDirectoryIsCreatedPrivateWithOnlyLockFiles) {
  EXPECT_EQ(ReadJSON(), "{}");
  struct stat st;
  ASSERT_EQ(::stat(Dir().c_str(), &st), 0);
  // The directory must be open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Reading creates the three lock files but none of the configuration files.
  EXPECT_EQ(Listing(Dir()), (std::set<std::string>{".mirelo.lock", ".mirelo-config-ng.lock",
                                                   ".mirelo-metadata.lock"}));
  EXPECT_EQ(clock_.sleeps, 0);
}

// Traced through: kind and servers come from config.yaml, extra is dropped because it is not a
// listed key, and contexts and clientOptions are replaced whole by the next-gen file, so cli
// disappears. zeta is kept although unlisted, because it comes from the next-gen file.
TEST_F(ProductConfigTest, MultiFileMergeTakesListedKeysThenNextGen) {
  const std::string cfg =
      "contexts: [{name: old}]\nservers: [{name: s1}]\nkind: ClientConfig\nextra: dropped\n"
      "clientOptions: {cli: {edition: x}}\n";
  const std::string ng = "contexts: [{name: new}]\nclientOptions: {features: {}}\nzeta: 1\n";
  Put(File("config.yaml"), cfg);
  Put(File("config-ng.yaml"), ng);
  // Broken metadata is not an error; the reader goes on in multi-file mode.
  Put(File(".config-metadata.yaml"), "configMetadata: {settings: [unclosed\n");
  EXPECT_EQ(ReadJSON(),
            R"({"kind":"ClientConfig","clientOptions":{"features":{}},"servers":[{"name":"s1"}],)"
            R"("contexts":[{"name":"new"}],"zeta":1})");
  // Read only: the files are exactly as they were.
  EXPECT_EQ(util::ReadFile(File("config.yaml")).value(), cfg);
  EXPECT_EQ(util::ReadFile(File("config-ng.yaml")).value(), ng);
}

TEST_F(ProductConfigTest, UnifiedModeReadsOnlyTheNextGenFile) {
  // The value is matched without regard to case, so TRUE turns unified mode on.
  Put(File(".config-metadata.yaml"), "configMetadata:\n  settings:\n    useUnifiedConfig: TRUE\n");
  // This file cannot be parsed, so a successful read proves that it was not used.
  Put(File("config.yaml"), "this: [is broken\n");
  Put(File("config-ng.yaml"), "contexts: [{name: only}]\n");
  EXPECT_EQ(ReadJSON(), R"({"contexts":[{"name":"only"}]})");

  // yes does not count as true here. The reader is back in multi-file mode and trips over the
  // broken config.yaml.
  Put(File(".config-metadata.yaml"), "configMetadata:\n  settings:\n    useUnifiedConfig: yes\n");
  EXPECT_THAT(ReadJSON(), ::testing::StartsWith("error: getClientConfigNodeNoLock: failed to "
                                                "construct struct from config data: yaml: line"));
}

// Files holding just comments or blank lines act like missing ones, in all three places.
TEST_F(ProductConfigTest, FilesWithoutDocumentsAreEmpty) {
  Put(File("config.yaml"), "# nothing\n\n");
  Put(File("config-ng.yaml"), "   \n# still nothing\n");
  Put(File(".config-metadata.yaml"), "#\n");
  EXPECT_EQ(ReadJSON(), "{}");
}

TEST_F(ProductConfigTest, BadFilesGiveTheirMessages) {
  struct Case {
    std::string cfg, ng, want;
  } cases[] = {
      {"a: [1\n", "", "getClientConfigNodeNoLock: failed to construct struct from config data: "},
      {"", "a: {b\n", "failed to construct struct from config ng data: "},
      {"servers: 5\n", "",
       "failed to convert node to ClientConfig: yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!int `5` into []*Server"},
      {"", "- a\n",
       "failed to convert node to ClientConfig: yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into ClientConfig"},
      {"", "current: x\ncurrent: y\n",
       "failed to convert node to ClientConfig: yaml: unmarshal errors:\n"
       "  line 2: mapping key \"current\" already defined at line 1"},
  };
  for (const auto& c : cases) {
    Put(File("config.yaml"), c.cfg);
    Put(File("config-ng.yaml"), c.ng);
    auto got = Read();
    ASSERT_FALSE(got) << c.want;
    // Only the start is compared, which leaves the parser's own wording open in the first two
    // cases.
    EXPECT_THAT(got.error().Text(), ::testing::StartsWith(c.want));
  }
}

// Each lock file sits beside the file it guards, so moving the three files apart moves their locks
// too.
TEST_F(ProductConfigTest, EnvironmentPathsPlaceTheLockFiles) {
  fake_.vars["MIRELO_CONFIG"] = tmp_.Join("a/config.yaml");
  fake_.vars["MIRELO_CONFIG_NEXT_GEN"] = tmp_.Join("b/ng.yaml");
  fake_.vars["MIRELO_CONFIG_METADATA"] = tmp_.Join("c/meta.yaml");
  Put(tmp_.Join("a/config.yaml"), "kind: K\n");
  // One reader serves both reads below, since the point is what it remembers between them.
  ProductConfigReader reader(env_, clock_);
  EXPECT_EQ(util::MarshalJSON(reader.GetClientConfig().value().document), R"({"kind":"K"})");
  EXPECT_TRUE(util::PathExists(tmp_.Join("a/.mirelo.lock")));
  EXPECT_TRUE(util::PathExists(tmp_.Join("b/.mirelo-config-ng.lock")));
  EXPECT_TRUE(util::PathExists(tmp_.Join("c/.mirelo-metadata.lock")));
  EXPECT_FALSE(util::PathExists(Dir()));

  // Lock paths are fixed by the first read; the files themselves are not.
  fake_.vars["MIRELO_CONFIG"] = tmp_.Join("d/config.yaml");
  Put(tmp_.Join("d/config.yaml"), "kind: D\n");
  EXPECT_EQ(util::MarshalJSON(reader.GetClientConfig().value().document), R"({"kind":"D"})");
  EXPECT_FALSE(util::PathExists(tmp_.Join("d/.mirelo.lock")));
}

TEST_F(ProductConfigTest, LockPathAndDirectoryFailures) {
  // The metadata lock comes first, so its path error is the one that shows.
  fake_.home.reset();
  EXPECT_EQ(ReadJSON(),
            "error: cannot get config path while acquiring lock on mirelo config metadata file, "
            "reason: could not locate local mirelo dir: $HOME is not defined");

  fake_.home = tmp_.Path();
  // With the metadata path given by a variable, that step no longer needs home, and the failure
  // moves on to the config lock.
  fake_.vars["MIRELO_CONFIG_METADATA"] = tmp_.Join("meta/m.yaml");
  fake_.home.reset();
  EXPECT_EQ(ReadJSON(),
            "error: cannot get config path while acquiring lock on mirelo config file, reason: "
            "could not locate local mirelo dir: $HOME is not defined");

  fake_.home = tmp_.Path();
  fake_.vars.clear();
  Put(tmp_.Join(".config/mirelo"), "a file where the directory should be");
  EXPECT_EQ(ReadJSON(),
            "error: cannot acquire lock for mirelo config metadata file, reason: mkdir " + Dir() +
                ": not a directory");
}

TEST_F(ProductConfigTest, LockHeldElsewhereTimesOutAfterSixHundredSeconds) {
  ASSERT_TRUE(util::MkdirAll(Dir()));
  // Only the config lock is held, so the metadata lock, taken before it, succeeds and the wait
  // starts at the second step.
  LockHolder holder(File(".mirelo.lock"));
  ASSERT_TRUE(holder.Locked());
  EXPECT_EQ(ReadJSON(),
            "error: cannot acquire lock for mirelo config file, reason: timeout waiting for lock");
  // The fake sleeps add up to exactly the timeout, so the wait does not overshoot its deadline.
  EXPECT_EQ(clock_.slept, std::chrono::seconds(600));
  // One line, once the wait passed a second, naming the file and its holder.
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_THAT(notices_[0],
              ::testing::StartsWith("Waiting for lock file " + File(".mirelo.lock") +
                                    " held by process " + std::to_string(holder.Pid()) + " ("));
  holder.Release();
  // Cleared so that the check after the second read sees that read's notices alone.
  notices_.clear();

  // The abandoned request closes its file once it gets the lock, so the next
  // read gets it too. Time stands still from its first wait on, so only a
  // lock kept for good could make it fail.
  clock_.onSleep = [] {};
  EXPECT_EQ(ReadJSON(), "{}");
  EXPECT_EQ(notices_, std::vector<std::string>{}) << "no wait, no word";
}

TEST_F(ProductConfigTest, WaitEndsWhenTheOtherProcessLetsGo) {
  ASSERT_TRUE(util::MkdirAll(Dir()));
  Put(File("config-ng.yaml"), "kind: after-wait\n");
  LockHolder holder(File(".mirelo-config-ng.lock"));
  ASSERT_TRUE(holder.Locked());
  // The lock is freed during the first sleep and time then stops, so neither the timeout nor the
  // one-second notice can be reached, however slow the machine is.
  clock_.onSleep = [&] { holder.Release(); };
  EXPECT_EQ(ReadJSON(), R"({"kind":"after-wait"})");
  EXPECT_GE(clock_.sleeps, 1);
  EXPECT_EQ(notices_, std::vector<std::string>{}) << "a wait shorter than a second is not told";
}

TEST(FileLockTest, ExclusiveAgainstOtherProcessesUntilReleased) {
  TempDir tmp;
  // The locks directory does not exist yet; Acquire has to create it, with owner-only access.
  std::string path = tmp.Join("locks/.l");
  // Declared before the lock, so it is destroyed after it.
  std::mutex mu;
  auto lock = FileLock::Acquire(path, mu);
  ASSERT_TRUE(lock) << lock.error().Text();
  struct stat st;
  ASSERT_EQ(::stat(tmp.Join("locks").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(OtherProcessCanLock(path));
  EXPECT_FALSE(mu.try_lock());  // the process-wide mutex is held too
  ASSERT_TRUE(lock->Release());
  EXPECT_TRUE(OtherProcessCanLock(path));
  EXPECT_TRUE(mu.try_lock());
  // The successful try_lock above took the mutex, and destroying a locked mutex is undefined.
  mu.unlock();
}

}  // namespace
}  // namespace drel::config
