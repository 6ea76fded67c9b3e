#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>

#include "base/bytevector.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

TEST(HexDecode, StrictAndLax) {
  struct Case {
    const char* text;
    size_t length;
    bool strict;
    bool result;
    ByteVector bytes;  // the bytes written, when result is true
  } cases[] = {
      {"0a1B", 4, true, true, ByteVector("\x0a\x1b", 2)},
      {"0g", 2, true, false, {}},
      {"0g", 2, false, true, ByteVector("\x00", 1)},
      {"abc", 3, true, false, {}},   // odd length
      {"abcd", 2, true, false, {}},  // the text goes on past the length
      {"ab", 4, false, false, {}},   // the text ends before the length
      {"", 0, true, true, {}},
  };
  for (const Case& c : cases) {
    uint8_t out[8] = {};
    EXPECT_EQ(HexDecode(out, c.text, c.length, c.strict), c.result) << c.text;
    if (c.result) {
      EXPECT_EQ(ByteVector(out, c.length / 2), c.bytes) << c.text;
    }
  }
}

TEST(HexEncode, EveryByteAsTwoDigitsOfItsCaseThatDecodeBack) {
  ByteVector all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<uint8_t>(byte));
  const struct {
    const char* name;
    std::string (*encode)(std::span<const uint8_t>);
    const char* middle;
    const char* last;
  } cases[] = {
      {"lower", HexEncodeLower, "9e9fa0a1", "f8f9fafbfcfdfeff"},
      {"upper", HexEncodeUpper, "9E9FA0A1", "F8F9FAFBFCFDFEFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hex = c.encode(all);
    ASSERT_EQ(hex.size(), 512u);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    EXPECT_EQ(hex.substr(0x9e * 2, 8), c.middle);
    EXPECT_EQ(hex.substr(496), c.last);
    ByteVector back;
    EXPECT_EQ(HexDecodeAppend(hex, &back), 256u);
    EXPECT_EQ(back, all);
    EXPECT_EQ(c.encode({}), "");
  }
}

TEST(HexDecodeAppend, PairsReadWithStrtoul) {
  ByteVector out("\x07", 1);
  EXPECT_EQ(HexDecodeAppend("0aFFzz", &out), 3u);
  EXPECT_EQ(out, ByteVector("\x07\x0a\xff\x00", 4));

  CaptureLog log;
  out.clear();
  EXPECT_EQ(HexDecodeAppend("abc", &out), 1u);  // odd: reported
  EXPECT_EQ(out, ByteVector("\xab\x0c", 2));    // the last character alone
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(StringToBool, Table) {
  struct Case {
    const char* text;
    bool value;
  } cases[] = {
      {"TRUE", true}, {"true", true}, {"2", true},      {"-1", true}, {" 1", true},
      {"0", false},   {"yes", false}, {"false", false}, {"", false},  {"truex", false},
  };
  for (const Case& c : cases) EXPECT_EQ(StringToBool(c.text), c.value) << c.text;
}

TEST(StringToDouble, Table) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"2.5", true, 2.5}, {"  -1e3xyz", true, -1000}, {"7", true, 7},       {"abc", false, 0},
      {"", false, 0},     {"1e999", false, 0},        {"-1e999", false, 0},
  };
  for (const Case& c : cases) {
    bool ok = !c.ok;
    EXPECT_EQ(StringToDouble(c.text, &ok), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
}

TEST(FormatCompactNumber, Table) {
  struct Case {
    uint64_t count;
    const char* text;
  } cases[] = {
      {0, "0"},        {1, "1E3"},       {1023, "1E3"},    {1024, "1E3"},       {1500, "15E2"},
      {65536, "65E3"}, {1000000, "1E6"}, {999999, "99E4"}, {123456789, "12E7"}, {UINT64_MAX, "18E18"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatCompactNumber(c.count), c.text) << c.count;
}

}  // namespace

}  // namespace zuza
