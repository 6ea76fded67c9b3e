#include "base/decode_encoded_string.h"

#include <gtest/gtest.h>

#include <string>

#include "support/capture_log.h"

namespace zuza {

namespace {

TEST(DecodeEncodedString, CopiesTheBytesUpToTheFirstNul) {
  CaptureLog log;
  EXPECT_EQ(DecodeEncodedString(0, std::string_view("a\0b", 3)), "a");
  EXPECT_EQ(DecodeEncodedString(1, "hello"), "hello");
  EXPECT_EQ(DecodeEncodedString(0, ""), "");
  EXPECT_TRUE(log.Lines().empty());

  // Another encoding is a programming error, reported; the copy is made anyway.
  EXPECT_EQ(DecodeEncodedString(2, "xy"), "xy");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Contains("assert failed base/decode_encoded_string.cc:"));
}

TEST(DecodeEncodedString, DecodeCopiesReportNullInput) {
  CaptureLog log;
  int flag = 7;
  EXPECT_EQ(DecodeToStringFromC("name", &flag), "name");
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(DecodeToStringFromC("x"), "x");
  EXPECT_TRUE(log.Lines().empty());

  flag = 7;
  EXPECT_EQ(DecodeToStringFromC(nullptr, &flag), "");
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(DecodeToStringFromC(nullptr), "");
  EXPECT_EQ(log.Lines().size(), 2u);
}

TEST(DecodeEncodedString, ToUtf8StringFlagsInvalidText) {
  CaptureLog log;
  int invalid = 7;
  const char* good = "caf\xC3\xA9";
  EXPECT_EQ(ToUtf8StringFromC(good, &invalid), good);
  EXPECT_EQ(invalid, 0);
  EXPECT_EQ(ToUtf8StringFromC("bad\xC3", &invalid), "bad\xC3");  // copied all the same
  EXPECT_EQ(invalid, -1);
  EXPECT_EQ(ToUtf8StringFromC(nullptr), "");
  EXPECT_TRUE(log.Lines().empty());
  // With the flag the text is required.
  EXPECT_EQ(ToUtf8StringFromC(nullptr, &invalid), "");
  EXPECT_EQ(invalid, -1);
  EXPECT_EQ(log.Lines().size(), 1u);

  const char* text = "same";
  EXPECT_EQ(AsUtf8(text), text);
}

}  // namespace

}  // namespace zuza
