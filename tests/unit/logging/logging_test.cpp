#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

#include "logging/log.h"
#include "logging/testing.h"
#include "util/file.h"

namespace drel::logging {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::string Slurp(const std::string& path) {
  auto r = util::ReadFile(path);
  return r ? *r : "<missing: " + r.error().Text() + ">";
}

// 2026-01-02T03:04:05.000006Z, shown in UTC.
std::chrono::system_clock::time_point FixedTime() {
  using namespace std::chrono;
  return sys_days{year{2026} / January / 2} + hours(3) + minutes(4) + seconds(5) + microseconds(6);
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "logtest.XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Join(std::string_view name) const { return util::JoinPath(path_, name); }

 private:
  std::string path_;
};

// A writer configured as the facade configures the process's writer:
// log file and audit file set, terminal captured, verbosity 0.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    writer_.SetClock(FixedTime);
    writer_.SetFile(logFile_);
    writer_.SetAuditLog(auditFile_);
  }
  Logger FacadeLogger() {
    Logger l(writer_);
    l.SetThreshold(std::make_shared<int32_t>(0));
    writer_.SetVerbosity(0);
    return l;
  }

  TempDir dir_;
  std::string logFile_ = dir_.Join("logs/run.log");
  std::string auditFile_ = dir_.Join("audit/c1.log");
  Writer writer_;
  CaptureTerminal term_{writer_};
};

TEST_F(WriterTest, LevelsReachTheirDestinations) {
  Logger log = FacadeLogger();
  const int infoLine = __LINE__ + 1;
  log.Info("user line");
  log.V(4).Info("progress");
  log.V(5).Info("trace");

  EXPECT_EQ(term_.Stderr(), "user line\n");
  EXPECT_EQ(term_.Stdout(), "");
  std::string header = "I0102 03:04:05.000006 logging_test.cpp:" + std::to_string(infoLine) + "] ";
  EXPECT_EQ(Slurp(logFile_), header + "user line\n" + "I0102 03:04:05.000006 logging_test.cpp:" +
                                 std::to_string(infoLine + 1) + "] progress\n");
  EXPECT_THAT(Slurp(auditFile_), HasSubstr("user line\n"));
  EXPECT_THAT(Slurp(auditFile_), HasSubstr("] progress\n"));
  EXPECT_THAT(Slurp(auditFile_),
              HasSubstr("logging_test.cpp:" + std::to_string(infoLine + 2) + "] trace\n"));
}

TEST_F(WriterTest, FilesAreCreatedPrivateWithTheirDirectories) {
  FacadeLogger().Info("x");
  struct stat st;
  ASSERT_EQ(::stat(logFile_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(auditFile_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(WriterTest, OutputGoesToStdoutAndQuietSilencesOnlyTheTerminal) {
  Logger log = FacadeLogger();
  log.Outputf("rows: {}", 3);
  log.Warningf("careful {}", "now");
  EXPECT_EQ(term_.Stdout(), "rows: 3\n");
  EXPECT_EQ(term_.Stderr(), "careful now\n");

  writer_.QuietMode(true);
  log.Outputf("hidden out");
  log.Error(util::Error("boom"), "hidden err");
  EXPECT_EQ(term_.Stdout(), "rows: 3\n");
  EXPECT_EQ(term_.Stderr(), "careful now\n");
  EXPECT_THAT(Slurp(logFile_), HasSubstr("] hidden out\n"));
  EXPECT_THAT(Slurp(auditFile_), MatchesRegex("(.|\n)*\nE0102 [^\n]*\\] hidden err: boom\n"));

  writer_.ForceWriteToStdErr("Continue? [y/N]: ");
  EXPECT_EQ(term_.Stderr(), "careful now\nContinue? [y/N]: ");
}

TEST_F(WriterTest, FileLinesEndWithExactlyOneLineBreak) {
  Logger log = FacadeLogger();
  log.Info("already ends\n");
  writer_.Write("H] ", "no break", true, 0, kInfo);
  EXPECT_EQ(term_.Stderr(), "already ends\nno break");
  std::string content = Slurp(logFile_);
  EXPECT_THAT(content, HasSubstr("] already ends\nH] no break\n"));
  EXPECT_EQ(content.find("\n\n"), std::string::npos);
}

TEST_F(WriterTest, SetVerbosityRaisesTheFileGateButNeverLowersIt) {
  Logger log = FacadeLogger();
  writer_.SetVerbosity(6);
  writer_.SetVerbosity(1);
  EXPECT_EQ(writer_.Verbosity(), 1);
  EXPECT_EQ(writer_.MaxVerbosity(), 6);
  log.V(6).Info("retry note");
  log.V(7).Info("deep trace");
  EXPECT_THAT(Slurp(logFile_), HasSubstr("] retry note\n"));
  EXPECT_THAT(Slurp(logFile_), Not(HasSubstr("deep trace")));
  EXPECT_THAT(Slurp(auditFile_), HasSubstr("deep trace"));
  EXPECT_EQ(term_.Stderr(), "");
}

TEST_F(WriterTest, MalformedPairsWarnThenWriteAnEmptyBody) {
  Logger log = FacadeLogger();
  log.Info("lost", "odd");
  EXPECT_EQ(term_.Stderr(), "log entry cannot have odd number off keyAndValues\n");
  EXPECT_THAT(Slurp(logFile_), MatchesRegex("log entry cannot have odd number off keyAndValues\n"
                                            "I0102 03:04:05.000006 logging_test.cpp:[0-9]+\\] \n"));
}

TEST_F(WriterTest, AuditFileCanBeSwitchedOff) {
  writer_.SetAuditLog("");
  FacadeLogger().V(5).Info("nowhere");
  EXPECT_FALSE(util::PathExists(auditFile_));
  // The log file is created when it is set, and gets no line above its level.
  EXPECT_TRUE(util::PathExists(logFile_));
  EXPECT_EQ(Slurp(logFile_), "");
}

// Once a cluster write is under way, stopping for the audit file would leave
// the change half made: a full disk (/dev/full answers every write with
// ENOSPC) costs the audit file, with one warning, and nothing else.
TEST_F(WriterTest, AuditFileFailingAfterAClusterWriteWarnsOnceAndTheRunGoesOn) {
  writer_.SetAuditLog("/dev/full");
  writer_.NoteClusterWrite();
  Logger log = FacadeLogger();
  log.Info("first");
  log.Info("second");
  EXPECT_EQ(term_.Stderr(),
            "Warning: cannot write the audit file /dev/full (write /dev/full: no space left on "
            "device); the change goes on without it\nfirst\nsecond\n");
  EXPECT_THAT(Slurp(logFile_), HasSubstr("] second\n")) << "the log file keeps its lines";

  // A new audit file set later is written again.
  writer_.SetAuditLog(auditFile_);
  log.Info("third");
  EXPECT_THAT(Slurp(auditFile_), HasSubstr("] third\n"));
}

TEST(WriterDeathTest, AuditFileFailingBeforeAnyClusterWriteEndsTheProcess) {
  EXPECT_EXIT(
      {
        Writer w;
        w.SetAuditLog("/dev/full");
        Logger(w).V(9).Info("x");
      },
      ::testing::ExitedWithCode(1), "^write /dev/full: no space left on device\n$");
}

TEST(WriterDeathTest, UncreatableLogDirectoryEndsTheProcess) {
  TempDir dir;
  ASSERT_TRUE(util::WriteFile(dir.Join("file"), "x"));
  std::string logDir = dir.Join("file/sub");
  EXPECT_EXIT(
      {
        Writer w;
        w.SetFile(logDir + "/x.log");
        Logger(w).Info("x");
      },
      ::testing::ExitedWithCode(1), "Unable to create log directory: " + logDir);
}

TEST(WriterDeathTest, UnopenableLogFileEndsTheProcessWhenSet) {
  // Before anything is logged: a command must not start changing things with
  // a log file it cannot write.
  TempDir dir;
  std::string path = dir.Join("adir");
  ASSERT_TRUE(util::MkdirAll(path));
  EXPECT_EXIT(
      {
        Writer w;
        w.SetFile(path);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "^open " + path + ": is a directory\n$");
}

TEST(WriterDeathTest, UnopenableLogFileEndsTheProcess) {
  TempDir dir;
  std::string path = dir.Join("adir");
  ASSERT_TRUE(util::MkdirAll(path));
  EXPECT_EXIT(
      {
        Writer w;
        w.SetAuditLog(path);
        Logger(w).V(9).Info("x");
      },
      ::testing::ExitedWithCode(1), "open " + path + ": is a directory");
}

TEST(LoggerDeathTest, FatalPrintsThenExitsWithStatusOne) {
  EXPECT_EXIT(
      {
        Writer w;
        Logger(w).Fatal(util::Error("cause"), "giving up");
      },
      ::testing::ExitedWithCode(1), "giving up: cause");
}

TEST(FlattenTest, Bodies) {
  util::Json obj = {{"b", 1}, {"a", "<x>"}};
  struct Case {
    std::string name, prefix;
    Pairs pairs;
    std::string want;
  } cases[] = {
      {"message only", "", {"msg", "hello"}, "hello\n"},
      {"prefix", "a/b", {"msg", "hi"}, "[a/b] hi\n"},
      {"error alone", "", {"msg", "", "error", util::Error("bad")}, "bad\n"},
      {"error with message", "", {"msg", "m", "error", util::Error("bad")}, "m: bad\n"},
      {"values as json",
       "",
       {"msg", "m", "s", "text", "n", 3, "f", 1.5, "b", true, "o", obj},
       "m s=\"text\" n=3 f=1.5 b=true o={\"b\":1,\"a\":\"\\u003cx\\u003e\"}\n"},
      {"repeated keys keep first position and last value",
       "",
       {"k1", 1, "k2", 2, "k1", 3, "msg", "first", "msg", "last"},
       "last k1=3 k2=2\n"},
      {"trailing break not doubled", "", {"msg", "done\n"}, "done\n"},
      {"empty", "", {}, "\n"},
  };
  for (const auto& c : cases) {
    auto got = Flatten(c.prefix, c.pairs);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(FlattenTest, Errors) {
  struct Case {
    Pairs pairs;
    std::string want;
  } cases[] = {
      {{"k"}, "log entry cannot have odd number off keyAndValues"},
      {{5, "v"}, "WARNING: key is not a string: 5"},
      {{"msg", 7}, "WARNING: the msg value is not of type string: 7"},
      {{"error", "text"}, "WARNING: the error value is not of type error: text"},
      {{"v", std::nan("")}, "Failed to marshal NaN: json: unsupported value: NaN"},
      {{"v", util::Json::array({1.0, std::numeric_limits<double>::infinity()})},
       "Failed to marshal [1,+Inf]: json: unsupported value: +Inf"},
  };
  for (const auto& c : cases) {
    auto got = Flatten("", c.pairs);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(LoggerTest, CopiesLeaveTheOriginalUnchanged) {
  Writer w;
  CaptureTerminal term(w);
  Logger base(w);
  Logger named = base.WithName("a").WithName("b").WithValues("cluster", "c1");
  Logger deeper = named.WithCallDepth(2).V(3);
  EXPECT_EQ(named.Prefix(), "a/b");
  EXPECT_EQ(base.Prefix(), "");
  EXPECT_EQ(deeper.Level(), 3);
  EXPECT_EQ(named.Level(), 0);
  EXPECT_EQ(deeper.CallDepth(), 2);
  EXPECT_EQ(named.CallDepth(), 0);
  named.Info("go", "step", 1);
  base.Info("plain");
  EXPECT_EQ(term.Stderr(), "[a/b] go cluster=\"c1\" step=1\nplain\n");
}

TEST(LoggerTest, ThresholdIsSharedByLaterCopiesOnly) {
  Writer w;
  Logger pkg(w);
  Logger before = pkg.V(5);
  EXPECT_TRUE(before.Enabled());  // no threshold: every level shown
  pkg.SetThreshold(std::make_shared<int32_t>(3));
  Logger after3 = pkg.V(3);
  Logger after4 = pkg.V(4);
  EXPECT_TRUE(before.Enabled());
  EXPECT_TRUE(after3.Enabled());
  EXPECT_FALSE(after4.Enabled());
}

TEST(ChannelTest, LogAndProgressRecords) {
  TempDir dir;
  Writer w;
  CaptureTerminal term(w);
  w.SetClock(FixedTime);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  auto ch = std::make_shared<Channel>();
  w.SetChannel(ch);
  std::vector<std::string> got;
  std::thread receiver([&] {
    for (int i = 0; i < 3; ++i) got.push_back(ch->Receive().value_or("<closed>"));
  });
  Logger log(w);
  log.Warning("w <1>");
  log.V(5).Info("gated");  // above maxVerbosity: no record
  log.Outputf("out");
  w.SendProgressUpdate("running", "phase2", {"phase1", "phase2"});
  receiver.join();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_THAT(got[0], MatchesRegex(R"(\{"type":"log","data":\{"message":"W0102 03:04:05.000006 )"
                                   R"(logging_test.cpp:[0-9]+\] w \\u003c1\\u003e\\n",)"
                                   R"("logType":"WARN"\}\})"));
  EXPECT_THAT(got[1], HasSubstr(R"(] out\n","logType":"UNKNOWN"}})"));
  EXPECT_EQ(got[2], R"({"type":"progress","data":{"status":"running","currentPhase":"phase2",)"
                    R"("totalPhases":["phase1","phase2"]}})");
}

// The process-wide operations, as the facade and the other modules use them.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLoggingForTesting(); }
  void TearDown() override { ResetLoggingForTesting(); }
};

TEST_F(PackageTest, SetVerbosityGivesANewThreshold) {
  CaptureTerminal term;
  Logger early = V(2);
  SetVerbosity(0);
  V(2).Info("hidden");
  early.Info("early copy still shows");
  Infof("{} and {}", "a", 1);
  Warning("w", "k", "v");
  Error(util::Error("e"), "");
  EXPECT_EQ(term.Stderr(), "early copy still shows\na and 1\nw k=\"v\"\ne\n");
}

TEST_F(PackageTest, AuditLogReceivesEveryLevelWithHeader) {
  TempDir dir;
  CaptureTerminal term;
  SetVerbosity(0);
  SetAuditLog(dir.Join("logs/c1.log"));
  V(9).Infof("diagnostic {}", 1);
  int line = __LINE__ - 1;
  SetAuditLog("");
  V(9).Infof("after");
  EXPECT_THAT(Slurp(dir.Join("logs/c1.log")),
              MatchesRegex("I[0-9]{4} [0-9:]{8}\\.[0-9]{6} logging_test.cpp:" +
                           std::to_string(line) + "\\] diagnostic 1\n"));
  EXPECT_EQ(term.Stderr(), "");
}

TEST_F(PackageTest, StructuredAdapterMapsOntoTheLogger) {
  CaptureTerminal term;
  SetVerbosity(2);
  StructuredLogger s = GetStructuredLogger();
  EXPECT_EQ(s.Held().CallDepth(), 2);
  s.Init(5);
  EXPECT_EQ(s.Held().CallDepth(), 5);
  EXPECT_TRUE(s.Enabled(2));
  EXPECT_FALSE(s.Enabled(3));
  s.Info(3, "too detailed");
  s.WithName("rest").WithValues("verb", "GET").Info(1, "request");
  s.Error(util::Error("refused"), "dial");
  EXPECT_EQ(term.Stderr(), "[rest] request verb=\"GET\"\ndial: refused\n");
}

}  // namespace
}  // namespace drel::logging
