#include "util/string/decode_encoded_string.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support/capture_log.h"

namespace {

TEST(DecodeEncodedString, CopiesTheGivenBytes) {
  CaptureLog log;
  size_t length = 99;
  char* copy = DecodeEncodedString(0, "a\0b", 3, &length);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(memcmp(copy, "a\0b\0", 4), 0);
  EXPECT_EQ(length, 1u);  // up to the first NUL
  free(copy);

  copy = DecodeEncodedString(1, "hello", -1, &length);
  EXPECT_STREQ(copy, "hello");
  EXPECT_EQ(length, 5u);
  free(copy);
  EXPECT_EQ(DecodeEncodedString(0, nullptr, -1, &length), nullptr);
  EXPECT_TRUE(log.Lines().empty());

  // Another encoding is a programming error, reported; the copy is made anyway.
  copy = DecodeEncodedString(2, "xy", -1, nullptr);
  EXPECT_STREQ(copy, "xy");
  free(copy);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Contains("assert failed util/string/decode_encoded_string.cc:"));
}

TEST(DecodeEncodedString, DecodeCopiesReportNullInput) {
  CaptureLog log;
  int flag = 7;
  const char* text = "name";
  EXPECT_EQ(DecodeToString(&text, &flag), "name");
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(DecodeToStringFromC("x"), "x");
  char* copy = DecodeToCString("c", &flag);
  EXPECT_STREQ(copy, "c");
  free(copy);
  EXPECT_TRUE(log.Lines().empty());

  const char* none = nullptr;
  flag = 7;
  EXPECT_EQ(DecodeToString(&none, &flag), "");
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(DecodeToStringFromC(nullptr), "");
  EXPECT_EQ(DecodeToCString(nullptr), nullptr);
  EXPECT_EQ(log.Lines().size(), 3u);
}

TEST(DecodeEncodedString, ToUtf8StringFlagsInvalidText) {
  CaptureLog log;
  int invalid = 7;
  const char* good = "caf\xC3\xA9";
  EXPECT_EQ(ToUtf8String(&good, &invalid), good);
  EXPECT_EQ(invalid, 0);
  EXPECT_EQ(ToUtf8StringFromC("bad\xC3", &invalid), "bad\xC3");  // copied all the same
  EXPECT_EQ(invalid, -1);
  EXPECT_EQ(ToUtf8StringFromC(nullptr), "");
  EXPECT_TRUE(log.Lines().empty());
  // With the flag the text is required.
  EXPECT_EQ(ToUtf8StringFromC(nullptr, &invalid), "");
  EXPECT_EQ(invalid, -1);
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(DecodeEncodedString, Utf8DupCopiesTheGivenLength) {
  size_t length = 99;
  char* copy = ToUtf8Dup("abcdef", &length, 3);
  EXPECT_STREQ(copy, "abc");
  EXPECT_EQ(length, 3u);
  free(copy);
  copy = ToUtf8Dup("abcdef", &length);
  EXPECT_STREQ(copy, "abcdef");
  EXPECT_EQ(length, 6u);
  free(copy);
  EXPECT_EQ(ToUtf8Dup(nullptr, &length), nullptr);

  int flag = 7;
  copy = NativeToUtf8Copy("xy", &length, -1, &flag);
  EXPECT_STREQ(copy, "xy");
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(flag, 0);
  free(copy);

  const char* text = "same";
  EXPECT_EQ(AsUtf8(text), text);
  copy = DupAsUtf8(text);
  EXPECT_STREQ(copy, text);
  EXPECT_NE(copy, text);
  free(copy);
}

}  // namespace
