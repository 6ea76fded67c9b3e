#include "codec/gzip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/fixtures.h"

namespace zuza {

namespace {

struct Decoded {
  bool ok = false;
  std::string bytes;
  // The stated size less the decoded length.
  size_t short_of_stated = 0;
};

Decoded Decompress(const std::string& data) {
  std::optional<std::string> out = GzipDecompress(data);
  Decoded result;
  if (!out) return result;
  std::optional<GzipBody> body = GzipLocateBody(data);
  EXPECT_TRUE(body.has_value());
  if (!body) return result;
  EXPECT_LE(out->size(), body->stated_size);
  result.ok = true;
  result.bytes = *out;
  result.short_of_stated = body->stated_size - out->size();
  return result;
}

std::string LittleEndian32(uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

// The deflate body of a fixture made by gzip without a name (10-byte header).
std::string BodyOf(const std::string& fixture) {
  std::string data = ReadFixture(fixture);
  return data.substr(10, data.size() - 18);
}

// A member with the given flag byte, optional header fields, body and trailer.
std::string Member(uint8_t flags, const std::string& fields, const std::string& body, uint32_t stated_size) {
  std::string data("\x1f\x8b\x08", 3);
  data.push_back(static_cast<char>(flags));
  data.append(6, '\0');
  return data + fields + body + std::string(4, '\0') + LittleEndian32(stated_size);
}

TEST(GzipDecompress, DecodesFilesMadeByGzip) {
  struct Case {
    const char* fixture;
    std::string expected;
    size_t short_of_stated;
  } cases[] = {
      {"gzip/hello.gz", "hello, world\n", 0},
      {"gzip/named.gz", "a body sent with gzip content encoding\n", 0},
      {"gzip/empty.gz", "", 0},
      // Only the first member is decoded; the stated size is the last member's.
      {"gzip/two_members.gz", "first\n", 14 - 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    Decoded decoded = Decompress(ReadFixture(c.fixture));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.bytes, c.expected);
    EXPECT_EQ(decoded.short_of_stated, c.short_of_stated);
  }
}

TEST(GzipDecompress, StatedSizeIsLimitedToFiveMebibytes) {
  Decoded largest = Decompress(ReadFixture("gzip/zeros_5242880.gz"));
  ASSERT_TRUE(largest.ok);
  EXPECT_EQ(largest.bytes, std::string(5242880, '\0'));
  EXPECT_EQ(largest.short_of_stated, 0u);

  EXPECT_FALSE(Decompress(ReadFixture("gzip/zeros_5242881.gz")).ok);
  // Compared unsigned: a size with the top bit set is refused too.
  EXPECT_FALSE(Decompress(Member(0, "", BodyOf("gzip/hello.gz"), 0x80000005)).ok);
}

TEST(GzipDecompress, StreamMustEndWithinTheBodyAndTheStatedSize) {
  std::string body = BodyOf("gzip/hello.gz");
  struct Case {
    const char* name;
    std::string data;
    bool ok;
    std::string expected;
  } cases[] = {
      {"stated size exact", Member(0, "", body, 13), true, "hello, world\n"},
      {"stated size larger", Member(0, "", body, 100), true, "hello, world\n"},
      {"over-long stream", Member(0, "", body, 12), false, ""},
      {"over-long into zero", Member(0, "", body, 0), false, ""},
      {"truncated stream", Member(0, "", body.substr(0, body.size() - 2), 13), false, ""},
      {"reserved block type", Member(0, "", "\x07\x00\x00\x00", 13), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded decoded = Decompress(c.data);
    EXPECT_EQ(decoded.ok, c.ok);
    EXPECT_EQ(decoded.bytes, c.expected);
  }
}

TEST(GzipLocateBody, SkipsEveryOptionalHeaderField) {
  std::string body = BodyOf("gzip/hello.gz");
  // FHCRC, FEXTRA (3 bytes), FNAME and FCOMMENT.
  std::string fields =
      std::string("\x03\x00xyz", 5) + std::string("name\0", 5) + std::string("note\0", 5) + "cc";
  std::string data = Member(0x1e, fields, body, 13);
  std::optional<GzipBody> located = GzipLocateBody(data);
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(located->deflate.data(), data.data() + 10 + fields.size());
  EXPECT_EQ(located->deflate.size(), body.size());
  EXPECT_EQ(located->stated_size, 13u);
  EXPECT_EQ(Decompress(data).bytes, "hello, world\n");
}

TEST(GzipLocateBody, RefusesBrokenHeaders) {
  std::string hello = ReadFixture("gzip/hello.gz");
  std::string body = BodyOf("gzip/hello.gz");
  std::string bad_magic = hello;
  bad_magic[1] = 0x8c;
  std::string stored_method = hello;
  stored_method[2] = 0x00;
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"17 bytes", hello.substr(0, 17)},
      {"bad magic", bad_magic},
      {"not deflate", stored_method},
      {"empty body", Member(0, "", "", 0)},
      // Not a zero byte after the fixed part.
      {"name not terminated", std::string("\x1f\x8b\x08\x08", 4) + "mtimeX" + "a name that never ends"},
      {"comment not terminated", std::string("\x1f\x8b\x08\x10", 4) + "mtimeX" + "a comment that never ends"},
      {"extra field past the end", Member(0x04, std::string("\xff\x00", 2), body, 13)},
      {"header CRC over the body", Member(0x02, "", "x", 13)},
      {"name reaching into the trailer", Member(0x08, "", "abc", 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(GzipLocateBody(c.data).has_value());
    EXPECT_FALSE(Decompress(c.data).ok);
  }
}

}  // namespace

}  // namespace zuza
