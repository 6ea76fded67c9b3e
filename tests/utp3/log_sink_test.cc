#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utp3/log_sink.h"

namespace zuza {

namespace Utp3 {

namespace {

TEST(Utp3LogSinkTest, ASinkReceivesTextsUntilReplacedAndTheDefaultWritesToStandardOutput) {
  std::vector<std::string> seen;
  LogSink previous = SetLogSink([&seen](std::string_view text) { seen.emplace_back(text); });
  LogToSink("one");
  LogToSink("two\n");
  LogSink mine = SetLogSink(LogSink());
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two\n"}));
  EXPECT_TRUE(static_cast<bool>(mine));

  testing::internal::CaptureStdout();
  LogToSink("plain");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain\n");
  EXPECT_EQ(seen.size(), 2u);
  SetLogSink(std::move(previous));
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
