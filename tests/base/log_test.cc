#include "base/log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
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

// The headed calls take the text's arguments as a va_list, as an object's
// log helper hands them on.
void Headed(LogFilter filter, uint32_t category, const char* head_format,
            const StringSerializable* head_object, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogHeadedV(filter, category, format, args, head_format, head_object);
  va_end(args);
}

// A head's object that counts how often it is printed.
class CountedName final : public StringSerializable {
 public:
  explicit CountedName(std::string name) : name_(std::move(name)) {}
  std::string ToString() const override {
    ++printed;
    return name_;
  }
  mutable int printed = 0;

 private:
  std::string name_;
};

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
    CountedName head("h");
    Headed(LogFilter::kMasked, c.category, "%O:", &head, "m%d", 1);
    Headed(LogFilter::kStrict, c.category, "%O:", &head, "s%d", 2);
    std::vector<std::string> expected;
    if (c.masked) expected.push_back("m");
    if (c.strict) expected.push_back("s"), expected.push_back("t");
    if (c.masked) expected.push_back("h:m1");
    if (c.strict) expected.push_back("h:s2");
    // A line the mask stops is never formatted, head included.
    EXPECT_EQ(head.printed, (c.masked ? 1 : 0) + (c.strict ? 1 : 0)) << "mask " << c.mask;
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

// Head and text meet in one line whatever their lengths: either may pass the
// writer's stack buffer, and the text's arguments follow the head's.
TEST(LogCalls, HeadedLinesJoinHeadAndTextWhole) {
  CaptureLog log;
  const std::string long_head(700, 'h');
  const std::string long_text(900, 't');
  struct Case {
    std::string head;
    std::string text;
  };
  const Case cases[] = {{"TF", "short"}, {long_head, "short"}, {"TF", long_text}, {long_head, long_text}};
  for (const Case& c : cases) {
    log.Clear();
    CountedName head(c.head);
    Headed(LogFilter::kNone, 0, "[%O]: ", &head, "%s %s-%d", c.text.c_str(), "end", 7);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "[" + c.head + "]: " + c.text + " end-7")
        << c.head.size() << " + " << c.text.size();
  }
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
