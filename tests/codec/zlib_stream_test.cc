#include "codec/zlib_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zuza {
namespace zlib_stream_test {
namespace {

// Text-like bytes that compress well but not to nothing.
std::string Sample(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 7;
  for (size_t i = 0; i < size; ++i) {
    if (i % 8 == 0) x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>('a' + ((x >> (i % 8)) & 15));
  }
  return bytes;
}

TEST(ZlibStreamTest, CompressWritesADefaultLevelStreamThatInflatesBack) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{1000}, size_t{300000}}) {
    const std::string data = Sample(size);
    ZlibResult packed = ZlibCompress(data);
    ASSERT_TRUE(packed.ok()) << size;
    // The header zlib writes at the default level, which receivers test for.
    ASSERT_GE(packed.bytes.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(packed.bytes[0]), 0x78);
    EXPECT_EQ(static_cast<uint8_t>(packed.bytes[1]), 0x9C);
    ZlibResult unpacked = ZlibInflate(packed.bytes, 4096, 1 << 20);
    ASSERT_TRUE(unpacked.ok()) << size;
    EXPECT_TRUE(unpacked.bytes == data) << size;
  }
}

TEST(ZlibStreamTest, InflateOutcomes) {
  const std::string data = Sample(10000);
  const std::string packed = ZlibCompress(data).bytes;
  std::string bad_check = packed;
  bad_check.back() = static_cast<char>(bad_check.back() ^ 1);
  std::string bad_body = packed;
  bad_body[4] = static_cast<char>(bad_body[4] ^ 0x55);
  struct Case {
    const char* what;
    std::string input;
    size_t step;
    size_t max;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"output grows step by step", packed, 1000, 20000, Z_OK, data},
      {"step larger than the result", packed, 1 << 20, 1 << 20, Z_OK, data},
      {"result exactly fills the limit", packed, 3000, 10000, Z_OK, data},
      {"one byte over the limit", packed, 3000, 9999, Z_BUF_ERROR, ""},
      {"bytes after the stream are ignored", packed + "trailing", 1000, 20000, Z_OK, data},
      {"cut short", packed.substr(0, packed.size() / 2), 1000, 20000, Z_DATA_ERROR, ""},
      {"only the header", packed.substr(0, 2), 1000, 20000, Z_DATA_ERROR, ""},
      {"empty", "", 1000, 20000, Z_DATA_ERROR, ""},
      {"damaged check value", bad_check, 1000, 20000, Z_DATA_ERROR, ""},
      {"damaged body", bad_body, 1000, 20000, Z_DATA_ERROR, ""},
      {"not zlib", "d1:ai1ee", 1000, 20000, Z_DATA_ERROR, ""},
  };
  for (const Case& c : cases) {
    ZlibResult result = ZlibInflate(c.input, c.step, c.max);
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_TRUE(result.bytes == c.out) << c.what;
  }
}

TEST(ZlibStreamTest, InflateRunsPastManyStepsWithoutLosingBytes) {
  // Three and a half steps of output: every growth resumes where the last
  // one stopped.
  const std::string data = Sample(3 * 1024 * 1024 + 512 * 1024);
  ZlibResult result = ZlibInflate(ZlibCompress(data).bytes, 1024 * 1024, 128u << 20);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.bytes == data);
}

}  // namespace
}  // namespace zlib_stream_test
}  // namespace zuza
