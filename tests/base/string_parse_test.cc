#include "base/string_parse.h"

#include <gtest/gtest.h>

#include "support/capture_log.h"

namespace zuza {

namespace {

TEST(StrToInt64, AcceptanceTable) {
  struct Case {
    const char* text;
    int result;
    int64_t value;
  } cases[] = {
      {"42", 0, 42},
      {" 42", 0, 42},  // leading blanks skipped
      {"-17", 0, -17},
      {"+5", 0, 5},
      {"0x1F", 0, 31},
      {"010", 0, 8},  // a leading 0 is octal
      {"", 0, 0},     // the empty text is 0
      {"9223372036854775807", 0, INT64_MAX},
      {"-9223372036854775808", 0, INT64_MIN},
      {"9223372036854775808", 2, 0},
      {"-9223372036854775809", 2, 0},
      {"12abc", 1, 0},
      {"42 ", 1, 0},  // trailing blanks are trailing text
      {"abc", 1, 0},
      {" ", 1, 0},
      {"09", 1, 0},  // not octal
  };
  for (const Case& c : cases) {
    int64_t value = -12345;
    EXPECT_EQ(StrToInt64(c.text, &value), c.result) << "'" << c.text << "'";
    EXPECT_EQ(value, c.result == 0 ? c.value : -12345) << "'" << c.text << "'";
  }
}

TEST(StrToUInt64, AcceptanceTable) {
  struct Case {
    const char* text;
    int result;
    uint64_t value;
  } cases[] = {
      {"18446744073709551615", 0, UINT64_MAX},
      {"18446744073709551616", 2, 0},
      {"0x10", 0, 16},
      {"-1", 0, UINT64_MAX},  // negated modulo 2^64
      {"-2", 0, UINT64_MAX - 1},
      {"7x", 1, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    uint64_t value = 12345;
    EXPECT_EQ(StrToUInt64(c.text, &value), c.result) << "'" << c.text << "'";
    EXPECT_EQ(value, c.result == 0 ? c.value : 12345u) << "'" << c.text << "'";
  }
}

TEST(StrToInt32, NarrowsTheWideReading) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"42", true, 42},
      {"-0x10", true, -16},
      {"2147483647", true, INT32_MAX},
      {"0x80000000", true, INT32_MIN},  // low 32 bits
      {"0xFFFFFFFF", true, -1},
      {"4294967295", true, -1},   // the same bits written unsigned
      {"0x100000000", true, -1},  // past 32 bits
      {"-2147483649", true, INT32_MIN},
      {"99999999999999999999", false, 0},
      {"7 ", false, 0},
      {"12abc", false, 0},
  };
  for (const Case& c : cases) {
    int32_t value = 12345;
    EXPECT_EQ(StrToInt32(c.text, &value), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(value, c.ok ? c.value : 12345) << "'" << c.text << "'";
  }
}

TEST(StrToUInt32, ReadsTheSameBitsUnsigned) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"-1", true, 4294967295u},
      {"4294967295", true, 4294967295u},
      {"4294967296", true, 4294967295u},  // past 32 bits: all set
      {"0x80000000", true, 0x80000000u},
      {"-2147483648", true, 0x80000000u},
      {"-2147483649", true, 0x80000000u},  // clamped to the lowest signed value
      {"010", true, 8},
      {"", true, 0},
      {"12abc", false, 0},
      {"-", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t value = 12345;
    EXPECT_EQ(StrToUInt32(c.text, &value), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(value, c.ok ? c.value : 12345u) << "'" << c.text << "'";
  }
}

TEST(StrToInt64, MissingOutIsReported) {
  CaptureLog log;
  EXPECT_EQ(StrToInt64("5", nullptr), 0);
  EXPECT_EQ(StrToUInt64("5", nullptr), 0);
  EXPECT_EQ(log.Lines().size(), 2u);
}

TEST(StrToInt64Base10, ReadsWithoutChecks) {
  EXPECT_EQ(StrToInt64Base10("  123abc"), 123);
  EXPECT_EQ(StrToInt64Base10("010"), 10);
  EXPECT_EQ(StrToInt64Base10("0x10"), 0);
  EXPECT_EQ(StrToInt64Base10("-7"), -7);
  EXPECT_EQ(StrToInt64Base10("none"), 0);
  EXPECT_EQ(StrToInt64Base10(nullptr), 0);
}

TEST(ParseBoolText, AcceptanceTable) {
  struct Case {
    std::string text;
    int result;
  } cases[] = {
      {"true", 1},
      {"TRUE", 1},
      {" True\r\n", 1},
      {"false", 0},
      {"FaLsE", 0},
      {"0", 0},
      {"000", 0},
      {" 0 ", 0},
      {"1", 1},
      {"01", 1},
      {"0 1", 1},
      {"0\t\n1", 1},
      {"10", -1},
      {"11", -1},
      {"2", -1},
      {"", -1},
      {"   ", -1},
      {"yes", -1},
      {"truex", -1},
      {"0\r1", -1},
      {std::string(20, '0'), 0},
      {std::string(21, '0'), -1},  // over 20 bytes
      {std::string("1\0", 2), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseBoolText(c.text), c.result) << "'" << c.text << "'";
}

TEST(ParseVersionPacked, AcceptanceTable) {
  struct Case {
    std::string text;
    uint32_t result;
  } cases[] = {
      {"2.7.3", (2u << 24) | (7u << 16) | 3u},
      {"3.1.2", 0x03010002},
      {"1,2", (1u << 24) | (2u << 16)},
      {" 1.2.3\n", 0x01020003},
      {"1.2.3.4.5", 0x01020003},  // parts 4 and 5 are ignored
      {"1..3", 0x01000003},       // an empty part counts as 0
      {"1.", 0x01000000},
      {"7", 0x07000000},
      {"257.65537.3", 0x01010003},                      // first part mod 256, second mod 65536
      {"1.2.70000", (1u << 24) | (2u << 16) | 70000u},  // third part taken whole
      {"1.2.3.4.5.6", kInvalidPackedVersion},
      {"1.2.3.4.5.", kInvalidPackedVersion},
      {"a.1", kInvalidPackedVersion},
      {"1.2b", kInvalidPackedVersion},
      {".1", kInvalidPackedVersion},
      {"1.-2", kInvalidPackedVersion},
      {"", kInvalidPackedVersion},
      {"1.2.3" + std::string(16, ' '), kInvalidPackedVersion},  // 21 bytes, even trimmed
      {"1.2.3" + std::string(15, ' '), 0x01020003},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseVersionPacked(c.text), c.result) << "'" << c.text << "'";
  }
}

TEST(ParseColonPair, AcceptanceTable) {
  struct Case {
    const char* text;
    int64_t result;
  } cases[] = {
      {"2:30", 150}, {"0:59", 59},  {":45", 45},  {"90", 90},   {"0", 0},     {"2:60", -1},
      {":60", -1},   {"-1:30", -1}, {"1:-5", -1}, {"-5", -1},   {"1:", -1},   {":", -1},
      {"", -1},      {"1:2:3", -1}, {"a:1", -1},  {"1:2x", -1}, {" 1:2", -1}, {"99999999999999999999", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseColonPair(c.text), c.result) << "'" << c.text << "'";
  EXPECT_EQ(ParseColonPair(nullptr), -1);
}

}  // namespace

}  // namespace zuza
