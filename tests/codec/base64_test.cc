#include "codec/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "support/capture_log.h"
#include "support/fixtures.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

// Golden texts made by the coreutils base64, basenc and base32 tools from
// Bytes766() (base64 -w0; basenc --base64url -w0; base64 -w60 with "\r\n" line
// ends; base32 -w0 without the "=" padding).
std::string ReadBase64Fixture(const char* name) { return ReadFixture(std::string("base64/") + name); }

// 766 bytes: every byte value, and a length that needs "==" padding.
ByteVector Bytes766() {
  ByteVector bytes;
  for (int i = 0; i < 766; ++i) bytes.push_back(static_cast<uint8_t>(i));
  return bytes;
}

std::string Encode(const void* data, size_t length, bool line_breaks, bool url_safe) {
  return Base64Encode(std::span(static_cast<const uint8_t*>(data), length), line_breaks, url_safe);
}

TEST(Base64Encode, RfcVectorsInBothAlphabets) {
  struct Case {
    std::string data;
    const char* standard;
    const char* url_safe;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg=="},
      {"fo", "Zm8=", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg=="},
      {"fooba", "Zm9vYmE=", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"Man", "TWFu", "TWFu"},
      {"\xFB", "+w==", "-w=="},
      {"\xFF\xFF", "//8=", "__8="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.data.data(), c.data.size(), false, false), c.standard) << c.data;
    EXPECT_EQ(Encode(c.data.data(), c.data.size(), false, true), c.url_safe) << c.data;
    EXPECT_EQ(Base64Encode(FromText(c.data)), c.standard) << c.data;
  }
}

TEST(Base64Encode, MatchesCoreutilsForEveryByteValue) {
  ByteVector bytes = Bytes766();
  EXPECT_EQ(Encode(bytes.data(), bytes.size(), false, false), ReadBase64Fixture("bytes766.base64"));
  EXPECT_EQ(Encode(bytes.data(), bytes.size(), false, true), ReadBase64Fixture("bytes766.base64url"));
  EXPECT_EQ(Encode(bytes.data(), bytes.size(), true, false), ReadBase64Fixture("bytes766.base64_crlf"));
  EXPECT_EQ(Base64Encode(bytes), ReadBase64Fixture("bytes766.base64"));
}

TEST(Base64Encode, LineBreaksEndEveryFullLineOnce) {
  ByteVector bytes = Bytes766();
  std::string lines = ReadBase64Fixture("bytes766.base64_crlf");
  // 45 bytes fill exactly one 60-character line.
  EXPECT_EQ(Encode(bytes.data(), 45, true, false), lines.substr(0, 62));
  EXPECT_EQ(Encode(bytes.data(), 90, true, false), lines.substr(0, 124));
  EXPECT_EQ(Encode(bytes.data(), 46, true, false),
            lines.substr(0, 62) + Encode(bytes.data() + 45, 1, false, false) + "\r\n");
  EXPECT_EQ(Encode(bytes.data(), 0, true, false), "");
}

TEST(Base64Encode, NoBytesGiveNoText) {
  EXPECT_EQ(Base64Encode(ByteVector()), "");
  EXPECT_EQ(Base64Encode(std::span<const uint8_t>(), true, true), "");
}

// The three decoders share one reading of the text; each case runs through all.
TEST(Base64Decoders, LeniencyAndErrors) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;  // nullopt: decoding fails
  };
  const Case cases[] = {
      {"TWFu", "Man"},
      {"+w==", "\xFB"},
      {"-w==", "\xFB"},
      {"/w", "\xFF"},
      {"_w", "\xFF"},
      {"+/-_", "\xFB\xFF\xBF"},  // both alphabets in one text
      {"TQ", "M"},               // padding is optional
      {"TWE", "Ma"},
      {"TW\r\nFu", "Man"},
      {" T\tW\vF u\n", "Man"},
      {"TWFu=*garbage", "Man"},  // "=" ends the data
      {"TQ==TWFu", "M"},
      {"   ", ""},
      {"TW*u", std::nullopt},
      {"TWFuT", std::nullopt},  // one symbol left over
      {"TWFuT===", std::nullopt},
      {"\fTWFu", std::nullopt},  // form feed is not a blank here
      {std::string("TW\0Fu", 5), std::nullopt},
      {"TWF\xC3\xA4", std::nullopt},
      {"", std::nullopt},
      {"====", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::optional<ByteVector> expected;
    if (c.bytes) expected = FromText(*c.bytes);
    EXPECT_EQ(Base64Decode(c.text), expected);

    uint8_t buffer[16];
    memset(buffer, 0, sizeof buffer);
    std::optional<size_t> written = Base64DecodeToBuffer(buffer, c.text);
    if (c.bytes) {
      ASSERT_EQ(written, expected->size());
      EXPECT_EQ(ByteVector(buffer, *written), *expected);
    } else {
      EXPECT_EQ(written, std::nullopt);
    }

    ByteVector appended;
    std::optional<size_t> count = Base64DecodeAppend(c.text, &appended);
    EXPECT_EQ(count, c.bytes ? std::optional<size_t>(expected->size()) : std::nullopt);
    if (c.bytes) {
      EXPECT_EQ(appended, *expected);
    }
  }
}

TEST(Base64Decoders, ReadCoreutilsTextsBack) {
  ByteVector bytes = Bytes766();
  for (const char* name : {"bytes766.base64", "bytes766.base64url", "bytes766.base64_crlf"}) {
    SCOPED_TRACE(name);
    std::string text = ReadBase64Fixture(name);
    EXPECT_EQ(Base64Decode(text), bytes);
    uint8_t buffer[1024];
    ASSERT_EQ(Base64DecodeToBuffer(buffer, text), 766u);
    EXPECT_EQ(ByteVector(buffer, 766), bytes);
  }
}

TEST(Base64Decoders, AppendKeepsWhatWasDecodedBeforeAFailure) {
  ByteVector out = FromText("xy");
  EXPECT_EQ(Base64DecodeAppend("TWFu", &out), 3u);
  EXPECT_EQ(out, FromText("xyMan"));
  EXPECT_EQ(Base64DecodeAppend("TWFuTWFu*TWFu", &out), std::nullopt);
  EXPECT_EQ(out, FromText("xyManManMan"));
  EXPECT_EQ(Base64DecodeAppend("TWFuT", &out), std::nullopt);
  EXPECT_EQ(out, FromText("xyManManManMan"));
  EXPECT_EQ(Base64DecodeAppend("==", &out), std::nullopt);
  EXPECT_EQ(out, FromText("xyManManManMan"));
}

// The buffer must hold three quarters of the text, blanks included, even when
// the result is shorter.
TEST(Base64Decoders, ToBufferSizeRules) {
  uint8_t buffer[8];
  const std::string text = "TWFuTWE=";  // 7 symbols after the padding: 5 bytes
  EXPECT_EQ(Base64DecodedLength(text), 5u);
  EXPECT_EQ(Base64DecodeToBuffer(std::span(buffer, 5), text), 5u);
  EXPECT_EQ(Base64DecodeToBuffer(std::span(buffer, 4), text), std::nullopt);
  const std::string spaced = "T W F u";  // 7 characters, 3 bytes
  EXPECT_EQ(Base64DecodedLength(spaced), 5u);
  EXPECT_EQ(Base64DecodeToBuffer(std::span(buffer, 5), spaced), 3u);
  EXPECT_EQ(Base64DecodeToBuffer(std::span(buffer, 4), spaced), std::nullopt);
  EXPECT_EQ(Base64DecodeToBuffer(buffer, ""), std::nullopt);
  EXPECT_EQ(Base64DecodedLength("=="), 0u);
}

TEST(Base32Encode, RfcVectorsWithoutPadding) {
  struct Case {
    std::string data;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "MY"},
      {"fo", "MZXQ"},
      {"foo", "MZXW6"},
      {"foob", "MZXW6YQ"},
      {"fooba", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base32Encode(FromText(c.data)), c.text) << c.data;
    EXPECT_EQ(Base32Decode(c.text), FromText(c.data)) << c.text;  // "" too: no symbols
  }
  EXPECT_EQ(Base32Encode(ByteVector(20, 0)), std::string(32, 'A'));
  EXPECT_EQ(Base32Encode(Bytes766()), ReadBase64Fixture("bytes766.base32"));
  EXPECT_EQ(Base32Decode(ReadBase64Fixture("bytes766.base32")), Bytes766());
}

TEST(Base32Decode, LenientRules) {
  const std::optional<ByteVector> abcd = Base32Decode("ABCD");
  ASSERT_TRUE(abcd.has_value());
  ASSERT_EQ(abcd->size(), 2u);
  struct Case {
    std::string text;
    std::optional<std::string> same_as;  // nullopt: refused; "": no bytes
  };
  const Case cases[] = {
      {"ab-cd", "ABCD"},
      {" A\tB\r\nC D ", "ABCD"},
      {"mzxw6ytboi", "MZXW6YTBOI"},
      {"0123456789", std::nullopt},  // 9 is not a Base32 symbol
      {"01823", "OLB23"},
      {"MY======", std::nullopt},
      {"AB=CD", std::nullopt},
      {"AB\vCD", std::nullopt},  // vertical tab is skipped by Base64 only
      {"AB_CD", std::nullopt},
      {"A", ""},         // fewer than 8 bits
      {" - ", ""},       // nothing but skipped characters
      {"MZXQ", "MZXQ"},  // the last 4 bits are dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::optional<ByteVector> expected;
    if (c.same_as) expected = c.same_as->empty() ? ByteVector() : Base32Decode(*c.same_as);
    if (c.same_as && !c.same_as->empty()) {
      ASSERT_TRUE(expected.has_value());
      ASSERT_FALSE(expected->empty());
    }
    EXPECT_EQ(Base32Decode(c.text), expected);
  }
  EXPECT_EQ(Base32Decode("MZXQ"), FromText("fo"));
}

// SHA-1 of "abc" and its Base32 text as printed by the base32 tool.
const uint8_t kAbcSha1[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                              0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
const char kAbcSha1Base32[] = "VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE5";

TEST(Base32DecodeStrict, DecodesHashesOfEitherCase) {
  for (std::string text : {std::string(kAbcSha1Base32), std::string("vgmt4nsha2awvor6evyxqugcnsonbwe5")}) {
    uint8_t out[20] = {};
    EXPECT_TRUE(Base32DecodeStrict(out, text));
    EXPECT_EQ(ByteVector(out, 20), ByteVector(kAbcSha1, 20));
  }
}

TEST(Base32DecodeStrict, RefusesWhatTheLenientDecoderAccepts) {
  for (char bad : {'9', '0', '1', '8', '-', ' ', '*'}) {
    std::string text = kAbcSha1Base32;
    text[5] = bad;
    uint8_t out[20];
    memset(out, 0x55, sizeof out);
    EXPECT_FALSE(Base32DecodeStrict(out, text)) << bad;
    EXPECT_EQ(ByteVector(out, 20), ByteVector(20, 0x55)) << "output touched for " << bad;
  }
}

TEST(Base32DecodeStrict, PaddingOrNulEndsTheSymbols) {
  uint8_t out[10];
  EXPECT_TRUE(Base32DecodeStrict(out, "MZXW6==="));
  EXPECT_EQ(ByteVector(out, 5), FromText(std::string("foo\0\0", 5)));
  // After the end mark even invalid characters count as zero.
  EXPECT_TRUE(Base32DecodeStrict(out, "MY=*9999MZXW6YTB"));
  EXPECT_EQ(ByteVector(out, 10), FromText(std::string("f\0\0\0\0\0\0\0\0\0", 10)));
  EXPECT_TRUE(Base32DecodeStrict(out, std::string_view("MY\0AAAAA", 8)));
  EXPECT_EQ(ByteVector(out, 5), FromText(std::string("f\0\0\0\0", 5)));
}

// The text comes from outside: a length that is no multiple of 8, a text too
// long for the output, or a huge text is refused quietly, nothing written.
TEST(Base32DecodeStrict, RefusesTextOfTheWrongLength) {
  CaptureLog log;
  uint8_t out[20];
  memset(out, 0x55, sizeof out);
  EXPECT_FALSE(Base32DecodeStrict(out, std::string_view(kAbcSha1Base32, 31)));
  EXPECT_FALSE(Base32DecodeStrict(std::span(out, 19), kAbcSha1Base32));
  EXPECT_EQ(ByteVector(out, 20), ByteVector(20, 0x55));

  std::string huge(250000, 'A');
  static uint8_t big[156250];
  EXPECT_FALSE(Base32DecodeStrict(big, huge));
  std::string largest(249992, 'A');
  EXPECT_TRUE(Base32DecodeStrict(big, largest));
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace

}  // namespace zuza
