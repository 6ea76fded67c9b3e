#include "base/log.h"

#include <gtest/gtest.h>

#include <csignal>

#include "program_version.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

TEST(LogCalls, MaskedCallsWriteNothingBeforeDebugOptionsExist) {
  CaptureLog log;
  SetLogMaskSource(nullptr);
  LogMasked(0, "masked %d", 1);
  LogMaskedStrict(0, "strict %d", 1);
  LogMaskedText(0, "text");
  EXPECT_TRUE(log.Lines().empty());
}

TEST(LogCalls, MaskRules) {
  CaptureLog log;
  std::atomic<uint32_t> mask{0};
  SetLogMaskSource(&mask);

  struct Case {
    uint32_t mask;
    uint32_t category;
    bool masked;
    bool strict;
  };
  const Case cases[] = {
      {0, 0, true, true},                     // a zero category passes both
      {0x10, 0x10, true, true},
      {0x10, 0x30, false, false},             // every category bit is needed
      {0x80000000u, 0x30, true, false},       // bit 31 opens LogMasked only
      {0x80000030u, 0x30, true, true},
  };
  for (const Case& c : cases) {
    mask = c.mask;
    log.Clear();
    LogMasked(c.category, "m");
    LogMaskedStrict(c.category, "s");
    LogMaskedText(c.category, "t");
    std::vector<std::string> expected;
    if (c.masked) expected.push_back("m");
    if (c.strict) expected.push_back("s"), expected.push_back("t");
    EXPECT_EQ(log.Lines(), expected) << "mask " << c.mask << " category " << c.category;
  }
  SetLogMaskSource(nullptr);
}

TEST(LogCalls, LogLineFormatsLongLinesWhole) {
  CaptureLog log;
  std::string long_text(1000, 'x');
  LogLine("%s-%d", long_text.c_str(), 7);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], long_text + "-7");
}

TEST(LogCalls, AssertFailedNeedsAnOpenStream) {
  {
    CaptureLog closed(false);
    LogAssertFailed("util/x.cc", 12);
    EXPECT_TRUE(closed.Lines().empty());
  }
  CaptureLog open;
  LogAssertFailed("util/x.cc", 12);
  EXPECT_EQ(open.Lines(), std::vector<std::string>{"assert failed util/x.cc:12"});
}

TEST(LogCalls, LogAssertMacroReturnsTheCondition) {
  CaptureLog log;
  EXPECT_TRUE(LOG_ASSERT(1 + 1 == 2));
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_FALSE(LOG_ASSERT(1 + 1 == 3));
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Contains("assert failed base/log_test.cc:"));  // path relative to tests/
}

std::string FatalAssertReport(int line) {
  return "\nassert failed some/file.cc:" + std::to_string(line) + " \\(" +
         std::to_string(ZUZA_PACKED_VERSION) + "\\)\n";
}

TEST(LogCallsDeathTest, FatalAssertRaisesSigintByDefault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EQ(ZUZA_PACKED_VERSION, 50397186);
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_DFL);
        FatalAssert("some/file.cc", 42);
      },
      testing::KilledBySignal(SIGINT), FatalAssertReport(42));
}

TEST(LogCallsDeathTest, FatalAssertAbortsWhenSigintIsIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_IGN);
        FatalAssert("some/file.cc", 7);
      },
      testing::KilledBySignal(SIGABRT), FatalAssertReport(7));
}

}  // namespace

}  // namespace zuza
