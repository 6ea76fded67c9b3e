#include "logging/zklog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <future>
#include <thread>

#include "base/no_destructor.h"
#include "base/strfmt.h"
#include "logging/logger_fixture.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ops.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

// Collects what the ring readers hand over; refuses the line numbered
// refuse_at (0-based) once.
struct Collected {
  std::vector<std::string> lines;
  int final_calls = 0;
  int refuse_at = -1;
};

bool Collect(void* context, const std::string* line) {
  auto* collected = static_cast<Collected*>(context);
  if (!line) {
    ++collected->final_calls;
    return true;
  }
  if (static_cast<int>(collected->lines.size()) == collected->refuse_at) {
    collected->refuse_at = -1;
    return false;
  }
  collected->lines.push_back(*line);
  return true;
}

// True when the text begins with the shape, "d" standing for any digit.
bool HasShape(const std::string& text, const std::string& shape) {
  if (text.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
  }
  return true;
}

// The text after the "[hh:mm:ss]  " a ring line starts with.
std::string RingText(const std::string& line) {
  const std::string shape = "[dd:dd:dd]  ";
  EXPECT_TRUE(HasShape(line, shape)) << line;
  return line.substr(std::min(line.size(), shape.size()));
}

// The text after the local time stamp a file line starts with.
std::string FileLineText(const std::string& line) {
  const std::string shape = "[dddddddd dd:dd:dd.ddd] ";
  EXPECT_TRUE(HasShape(line, shape)) << line;
  return line.substr(std::min(line.size(), shape.size()));
}

TEST_F(LoggerTest, NewLogStartsWithBomAndHeaderThenStampedLines) {
  ScopedUmask mask(022);
  OpenLog();
  LogLine("first %d", 1);
  logger_->WriteLogLine("second\0hidden", 13);
  std::string text = ContentsOf(LogPath());
  ASSERT_EQ(text.compare(0, 3, "\xEF\xBB\xBF"), 0);
  const std::string header = ExpectedHeader();
  ASSERT_EQ(text.compare(0, header.size(), header), 0) << text;
  std::vector<std::string> lines = SplitLines(text.substr(header.size()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(FileLineText(lines[0]), "first 1");
  EXPECT_EQ(FileLineText(lines[1]), std::string("second\0hidden", 13));
  EXPECT_EQ(ModeOf(LogPath()), 0600u);
  EXPECT_EQ(logger_->GetLogFileName(), "vavo.log");
  EXPECT_EQ(logger_->GetDirectory(), dir_.path());
}

TEST_F(LoggerTest, ExistingFileIsAppendedWithoutHeaderAndKeepsItsMode) {
  std::string path = dir_.WriteFile("vavo.log", "old line\n");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  dir_.WriteFile("empty.log", "");
  OpenLog();
  LogLine("appended");
  std::vector<std::string> lines = SplitLines(ContentsOf(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "old line");
  EXPECT_EQ(FileLineText(lines[1]), "appended");
  EXPECT_EQ(ModeOf(path), 0644u);  // never chmod an existing log

  ASSERT_TRUE(logger_->Open("", "empty.log", false));
  LogLine("into empty");
  EXPECT_EQ(ContentsOf(dir_.Path("empty.log")).compare(0, ExpectedHeader().size(), ExpectedHeader()), 0);
}

TEST_F(LoggerTest, FailedOpenKeepsTheOldStreamNameAndDirectory) {
  OpenLog();
  EXPECT_FALSE(logger_->Open(dir_.Path("missing"), "other.log", false));
  EXPECT_EQ(logger_->GetLogFileName(), "vavo.log");
  EXPECT_EQ(logger_->GetDirectory(), dir_.path());
  LogLine("still here");
  std::string text = ContentsOf(LogPath());
  EXPECT_NE(text.find("] Can't open log file '" + dir_.Path("missing/other.log") +
                      "':  2 No such file or directory\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("] still here\n"), std::string::npos);
}

TEST_F(LoggerTest, ALinkOrAnotherUsersFileIsNeverWrittenThrough) {
  OpenLog();
  TempDir outside;
  const std::string target = outside.WriteFile("precious", "keep me");
  dir_.Symlink("linked.log", target);
  EXPECT_FALSE(logger_->Open("", "linked.log", false));
  EXPECT_EQ(logger_->GetLogFileName(), "vavo.log");

  const std::string planted = dir_.WriteFile("planted.log", "keep me too");
  if (chown(planted.c_str(), 65534, 65534) == 0) {
    EXPECT_FALSE(logger_->Open("", "planted.log", false));
    EXPECT_EQ(ContentsOf(planted), "keep me too");
  }
  LogLine("still here");
  EXPECT_EQ(ContentsOf(target), "keep me");
  EXPECT_NE(ContentsOf(LogPath()).find("] still here\n"), std::string::npos);
}

TEST_F(LoggerTest, FailedOpenWithoutStreamLeavesTheLogRingOnly) {
  logger_->Init(dir_.path());
  EXPECT_FALSE(logger_->IsStreamOpen());
  EXPECT_FALSE(logger_->Open(dir_.Path("missing"), "vavo.log", false));
  EXPECT_FALSE(logger_->IsStreamOpen());
  EXPECT_EQ(logger_->GetLogFileName(), "");
  EXPECT_EQ(logger_->GetDirectory(), dir_.path());
  LogLine("ring only");
  Collected got;
  logger_->DumpRecentLogLines(Collect, &got);
  ASSERT_FALSE(got.lines.empty());
  EXPECT_EQ(RingText(got.lines.back()), "ring only");
}

TEST_F(LoggerTest, UnderscoreIsStandardErrorAndAnEmptyNameCloses) {
  OpenLog();
  ASSERT_TRUE(logger_->Open("", "_", false));
  EXPECT_TRUE(logger_->IsStreamOpen());
  EXPECT_EQ(logger_->GetLogFileName(), "vavo.log");  // kept
  EXPECT_EQ(logger_->GetDirectory(), dir_.path());

  ASSERT_TRUE(logger_->Open("", "", false));
  EXPECT_FALSE(logger_->IsStreamOpen());
  EXPECT_EQ(logger_->GetLogFileName(), "");

  // With the flag "_" is an ordinary name.
  ASSERT_TRUE(logger_->Open("", "_", true));
  LogLine("named underscore");
  EXPECT_NE(ContentsOf(dir_.Path("_")).find("] named underscore\n"), std::string::npos);
}

TEST_F(LoggerTest, AssertReportsNeedAnOpenStream) {
  LogAssertFailed("src/x.cc", 12);
  EXPECT_EQ(logger_->GetRecentLogLineCount(), 0);  // not even the ring
  OpenLog();
  LogAssertFailed("src/x.cc", 12);
  EXPECT_NE(ContentsOf(LogPath()).find("] assert failed src/x.cc:12\n"), std::string::npos);
}

TEST_F(LoggerTest, SetLogHeaderLogsTheEntryAndReplacesItInLaterHeaders) {
  OpenLog();
  logger_->SetLogHeader("My PeerID", "%s", "AAAA");
  logger_->SetLogHeader("My PeerID", "%s", "BBBB");
  EXPECT_NE(ContentsOf(LogPath()).find("] My PeerID: AAAA\n"), std::string::npos);
  ASSERT_TRUE(logger_->Open("", "second.log", false));
  LogLine("x");
  std::string text = ContentsOf(dir_.Path("second.log"));
  // Entries in byte order of their names: "My PeerID" < "platform" < "version".
  EXPECT_EQ(text.compare(0, 3 + 16, "\xEF\xBB\xBFMy PeerID: BBBB\n"), 0) << text;
  EXPECT_EQ(text.find("AAAA"), std::string::npos);
}

TEST_F(LoggerTest, EmptyRingCallsEachVisitorOnceWithNoLine) {
  Collected dumped, read;
  logger_->DumpRecentLogLines(Collect, &dumped);
  logger_->ReadNewLogLines(Collect, &read);
  EXPECT_TRUE(dumped.lines.empty());
  EXPECT_EQ(dumped.final_calls, 1);
  EXPECT_TRUE(read.lines.empty());
  EXPECT_EQ(read.final_calls, 1);
}

TEST_F(LoggerTest, The513thLineEvictsTheOldest) {
  for (int i = 1; i <= 513; ++i) LogLine("line %d", i);
  EXPECT_EQ(logger_->GetRecentLogLineCount(), 512);
  Collected got;
  logger_->DumpRecentLogLines(Collect, &got);
  ASSERT_EQ(got.lines.size(), 512u);
  EXPECT_EQ(RingText(got.lines.front()), "line 2");
  EXPECT_EQ(RingText(got.lines.back()), "line 513");
  EXPECT_EQ(got.final_calls, 1);

  Collected stopped;
  stopped.refuse_at = 3;
  logger_->DumpRecentLogLines(Collect, &stopped);
  EXPECT_EQ(stopped.lines.size(), 3u);
  EXPECT_EQ(stopped.final_calls, 0);  // no final call after a refusal
}

TEST_F(LoggerTest, ReadNewLinesHandsOverWhatIsHeldThenOnlyNewLines) {
  for (int i = 1; i <= 600; ++i) LogLine("line %d", i);
  Collected first;
  logger_->ReadNewLogLines(Collect, &first);
  ASSERT_EQ(first.lines.size(), 512u);
  EXPECT_EQ(RingText(first.lines.front()), "line 89");
  EXPECT_EQ(RingText(first.lines.back()), "line 600");

  Collected nothing;
  logger_->ReadNewLogLines(Collect, &nothing);
  EXPECT_TRUE(nothing.lines.empty());
  EXPECT_EQ(nothing.final_calls, 1);

  for (int i = 601; i <= 605; ++i) LogLine("line %d", i);
  Collected refusing;
  refusing.refuse_at = 2;  // the third new line
  logger_->ReadNewLogLines(Collect, &refusing);
  ASSERT_EQ(refusing.lines.size(), 2u);
  EXPECT_EQ(refusing.final_calls, 0);
  Collected again;
  logger_->ReadNewLogLines(Collect, &again);
  ASSERT_EQ(again.lines.size(), 3u);
  EXPECT_EQ(RingText(again.lines.front()), "line 603");
  EXPECT_EQ(RingText(again.lines.back()), "line 605");
}

TEST_F(LoggerTest, RefusedOldestLineOfAFullRingIsOfferedAgain) {
  for (int i = 1; i <= 700; ++i) LogLine("line %d", i);
  Collected refusing;
  refusing.refuse_at = 0;
  logger_->ReadNewLogLines(Collect, &refusing);
  EXPECT_TRUE(refusing.lines.empty());
  Collected again;
  logger_->ReadNewLogLines(Collect, &again);
  ASSERT_EQ(again.lines.size(), 512u);
  EXPECT_EQ(RingText(again.lines.front()), "line 189");
}

TEST_F(LoggerTest, WriterLappingTheReaderStartsItOverFromTheOldest) {
  for (int i = 1; i <= 10; ++i) LogLine("line %d", i);
  Collected first;
  logger_->ReadNewLogLines(Collect, &first);
  ASSERT_EQ(first.lines.size(), 10u);
  for (int i = 11; i <= 1000; ++i) LogLine("line %d", i);
  Collected lapped;
  logger_->ReadNewLogLines(Collect, &lapped);
  ASSERT_EQ(lapped.lines.size(), 512u);
  EXPECT_EQ(RingText(lapped.lines.front()), "line 489");
}

// Every tenth line is longer than a line's stack memory, so that lines
// formatted on the stack and on the heap go out in the same writes.
std::string ThreadPayload(int thread, int line) {
  const size_t length = line % 10 == 9 ? LogClass::kStackText + 100 + static_cast<size_t>(line) : 31;
  return std::string(length, static_cast<char>('a' + thread));
}

TEST_F(LoggerTest, LinesFromEightThreadsAreWholeAndInOrderPerThread) {
  OpenLog();
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) LogLine("thread %d line %d %s", t, i, ThreadPayload(t, i).c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::string text = ContentsOf(LogPath());
  std::vector<std::string> lines = SplitLines(text.substr(ExpectedHeader().size()));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    int t = -1;
    int i = -1;
    int tail_at = 0;
    const std::string body = FileLineText(line);
    ASSERT_EQ(sscanf(body.c_str(), "thread %d line %d %n", &t, &i, &tail_at), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(body.substr(static_cast<size_t>(tail_at)), ThreadPayload(t, i)) << line;
    EXPECT_EQ(i, next[t]++) << line;
  }
  EXPECT_EQ(logger_->GetRecentLogLineCount(), 512);
}

// A line with a head, as an object's log helper logs one: the text's
// arguments arrive as a va_list.
void LogHeaded(const std::string& head, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogHeadedV(LogFilter::kNone, 0, format, args, "%s", head.c_str());
  va_end(args);
}

// Lengths about a line's stack memory, where the text moves to the heap:
// the file and the ring get each whole, formatted (with or without a head)
// or ready-made.
TEST_F(LoggerTest, LinesOfAnyLengthReachTheFileAndTheRingWhole) {
  OpenLog();
  const size_t stack = LogClass::kStackText;
  std::vector<std::string> texts;
  for (size_t length : {size_t{0}, size_t{1}, stack - 1, stack, stack + 1, 5 * stack, size_t{300000}}) {
    std::string text(length, 'x');
    for (size_t i = 0; i < length; i += 97) text[i] = static_cast<char>('A' + i % 26);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    LogLine("%s", text.c_str());
    // In two conversions, the second crossing into the heap.
    LogLine("%s%s", text.substr(0, text.size() / 2).c_str(), text.substr(text.size() / 2).c_str());
    logger_->WriteLogLine(text.data(), static_cast<ptrdiff_t>(text.size()));
    LogHeaded(text.substr(0, text.size() / 2), "%s", text.substr(text.size() / 2).c_str());
  }
  // A formatted text stops at the format engine's cap, head and text
  // together; a ready one is kept whole.
  const std::string huge(HeapSink::kLimit + 5, 'h');
  LogLine("%s", huge.c_str());
  logger_->WriteLogLine(huge.data(), static_cast<ptrdiff_t>(huge.size()));
  LogHeaded(huge.substr(0, HeapSink::kLimit - 2), "%s", "tail");

  std::vector<std::string> expected;
  for (const std::string& text : texts) expected.insert(expected.end(), 4, text);
  expected.push_back(huge.substr(0, HeapSink::kLimit));
  expected.push_back(huge);
  expected.push_back(huge.substr(0, HeapSink::kLimit - 2) + "ta");
  std::vector<std::string> lines = SplitLines(ContentsOf(LogPath()).substr(ExpectedHeader().size()));
  ASSERT_EQ(lines.size(), expected.size());
  Collected ring;
  logger_->DumpRecentLogLines(Collect, &ring);
  // The ring has the two header entries Init logged before the file opened.
  ASSERT_EQ(ring.lines.size(), expected.size() + 2);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(FileLineText(lines[i]), expected[i]) << "line " << i << " of " << expected[i].size() << " bytes";
    EXPECT_EQ(RingText(ring.lines[i + 2]), expected[i]) << "line " << i;
  }
}

// A child logs and is killed by SIGKILL the moment the call returns: no
// buffer of the process may hold any of the line.
TEST_F(LoggerTest, ALineIsInTheFileWhenTheCallReturns) {
  OpenLog();
  for (size_t length : {size_t{40}, LogClass::kStackText + 1, size_t{200000}}) {
    const std::string text = "last words " + std::string(length, 'w');
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      LogLine("%s", text.c_str());
      raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::string content = ContentsOf(LogPath());
    ASSERT_TRUE(content.ends_with("\n")) << length;
    const std::vector<std::string> lines = SplitLines(content);
    EXPECT_EQ(FileLineText(lines.back()), text) << length;
  }
}

// A path naming an invite's record reaches neither the file nor the ring
// with the invite's key.
TEST_F(LoggerTest, AnInviteRecordsKeyIsMaskedInTheFileAndTheRing) {
  OpenLog();
  const std::string key = "A2BTP5GM4M5VYLYXXTSI5ROQJCLJG7M6V";
  LogLine("GS: Added file \"%s\" with hash %s", ("folders/7/invites/" + key + ".dat").c_str(), "4F8F");
  const std::string expected = "GS: Added file \"folders/7/invites/[secret]\" with hash 4F8F";
  const std::vector<std::string> lines = SplitLines(ContentsOf(LogPath()));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(FileLineText(lines.back()), expected);
  Collected ring;
  logger_->DumpRecentLogLines(Collect, &ring);
  ASSERT_FALSE(ring.lines.empty());
  EXPECT_EQ(RingText(ring.lines.back()), expected);
}

// The file cannot grow (as on a full disk): lines are lost, the ring keeps
// them and no call hangs or fails.
TEST_F(LoggerTest, LinesTheFileCannotTakeAreDroppedAndLoggingGoesOn) {
  OpenLog();
  const off_t limit = static_cast<off_t>(ContentsOf(LogPath()).size()) + 100;
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit cap = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &cap);
    for (int i = 0; i < 50; ++i) LogLine("line %d %s", i, std::string(60, 'f').c_str());
    Collected ring;
    logger_->DumpRecentLogLines(Collect, &ring);
    _exit(ring.lines.size() >= 50 && RingText(ring.lines.back()) == "line 49 " + std::string(60, 'f') ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(static_cast<off_t>(ContentsOf(LogPath()).size()), limit);
}

// The log is a pipe that nobody reads yet: the first line's write blocks
// with the pipe full, as on a stalled disk.
TEST_F(LoggerTest, ALineStuckInItsWriteHoldsUpNeitherTheRingNorTheNextLine) {
  ASSERT_EQ(mkfifo(LogPath().c_str(), 0600), 0);
  const int reader = open(LogPath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  OpenLog();
  const int held = logger_->GetRecentLogLineCount();
  const std::string big(static_cast<size_t>(capacity) * 2, 'b');

  std::thread stuck([&big] { LogLine("%s", big.c_str()); });
  // Bounded waits on conditions: the pipe filling, then the ring growing.
  // The header's own write took a page of the pipe's room.
  const int filled = capacity - static_cast<int>(sysconf(_SC_PAGESIZE));
  for (int i = 0; i < 10000; ++i) {
    int queued = 0;
    if (ioctl(reader, FIONREAD, &queued) == 0 && queued >= filled) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::thread other([] { LogLine("logged during the stuck write"); });
  auto ring_grew = std::async(std::launch::async, [&] {
    for (int i = 0; i < 10000; ++i) {
      if (logger_->GetRecentLogLineCount() == held + 2) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  });
  const bool ring_free = ring_grew.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(ring_free) << "the ring waited for the file";

  // Drained, the pipe lets both lines through, in logging order.
  std::string text;
  const std::string last = "] logged during the stuck write\n";
  for (int i = 0; i < 100000 && !text.ends_with(last); ++i) {
    pollfd ready = {reader, POLLIN, 0};
    if (poll(&ready, 1, 10) <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  stuck.join();
  other.join();
  EXPECT_TRUE(ring_grew.get());
  logger_->Open("", "", false);
  close(reader);

  ASSERT_EQ(text.compare(0, ExpectedHeader().size(), ExpectedHeader()), 0);
  std::vector<std::string> lines = SplitLines(text.substr(ExpectedHeader().size()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(FileLineText(lines[0]), big);
  EXPECT_EQ(FileLineText(lines[1]), "logged during the stuck write");
}

TEST_F(LoggerTest, FailedReopenAfterRotationIsTriedAgainOnceAMinute) {
  OpenLog();
  LogLine("before");
  // The folder goes away: the rotation cannot archive or reopen.
  std::string moved = dir_.path() + ".moved";
  ASSERT_EQ(rename(dir_.path().c_str(), moved.c_str()), 0);
  logger_->Rotate(false);
  EXPECT_FALSE(logger_->IsStreamOpen());
  EXPECT_EQ(logger_->GetLogFileName(), "vavo.log");
  EXPECT_EQ(logger_->GetDirectory(), dir_.path());
  ASSERT_EQ(mkdir(dir_.path().c_str(), 0700), 0);

  clock_.AdvanceSeconds(59);
  LogLine("ring only");
  EXPECT_FALSE(logger_->IsStreamOpen());
  EXPECT_EQ(ContentsOf(LogPath()), "");

  clock_.AdvanceSeconds(1);
  LogLine("reopened");
  EXPECT_TRUE(logger_->IsStreamOpen());
  std::string text = ContentsOf(LogPath());
  EXPECT_EQ(text.compare(0, ExpectedHeader().size(), ExpectedHeader()), 0);
  EXPECT_EQ(SplitLines(text).size(), 3u);  // BOM + platform, version, the line
  EXPECT_NE(text.find("] reopened\n"), std::string::npos);
  std::string old_log = ContentsOf(moved + "/vavo.log");
  EXPECT_NE(old_log.find("] before\n"), std::string::npos);
  unlink((moved + "/vavo.log").c_str());
  rmdir(moved.c_str());
}

// A logger nobody handed its settings keeps the limits the settings have by
// default.
TEST(DaemonLogger, WithoutItsSettingsTheLimitsAreTheSettingsDefaults) {
  LogClass logger;
  EXPECT_EQ(std::to_string(logger.GetLogSizeLimitMb()), GetSettingDefaultText(FindSettingId("log_size")));
  EXPECT_EQ(std::to_string(logger.GetLogTtlDays()), GetSettingDefaultText(FindSettingId("log_ttl")));
}

TEST(DaemonLogger, InitLoggingSendsLinesToStandardErrorThenOpenLogFileToTheFile) {
  TempDir dir;
  LogWriter* previous = InstallLogWriter(nullptr);
  // Never freed: a failed check may leave the daemon's logger reading it.
  static NoDestructor<MainSettings> record;
  MainSettings& settings = *record;
  settings.log_size.store(3);
  settings.log_ttl.store(2);
  InitLogging(SettingsView(settings));
  LogClass* logger = GetLogger();
  // The limits follow the settings handed in, live.
  EXPECT_EQ(logger->GetLogSizeLimitMb(), 3);
  settings.log_ttl.store(5);
  EXPECT_EQ(logger->GetLogTtlDays(), 5);
  EXPECT_TRUE(logger->IsStreamOpen());  // standard error
  EXPECT_EQ(GetLogFileName(), "");
  EXPECT_EQ(logger->GetDirectory(), "");
  LogLine("through the daemon's logger");
  Collected ring;
  DumpRecentLogLines(Collect, &ring);
  ASSERT_FALSE(ring.lines.empty());
  EXPECT_EQ(RingText(ring.lines.back()), "through the daemon's logger");
  EXPECT_EQ(GetRecentLogLineCount(), static_cast<int>(ring.lines.size()));

  ASSERT_TRUE(OpenLogFile(dir.path(), "vavo.log"));
  SetLogHeader("My PeerID", "%s", "CCCC");
  LogLine("into the file");
  std::string text = ContentsOf(dir.Path("vavo.log"));
  EXPECT_EQ(text.compare(0, 3, "\xEF\xBB\xBF"), 0);
  EXPECT_NE(text.find("] My PeerID: CCCC\n"), std::string::npos);
  EXPECT_NE(text.find("] into the file\n"), std::string::npos);
  EXPECT_EQ(GetLogFileName(), "vavo.log");

  ASSERT_TRUE(logger->Open("", "", false));
  InstallLogWriter(previous);
  logger->SetSettings(std::nullopt);
}

}  // namespace

}  // namespace zuza
