#include <gtest/gtest.h>

#include "codec/vavo_serializer.h"
#include "crypto/test_hex.h"

namespace zuza {

namespace {

TEST(VavoSerializer, Sha1OfTheBytesWritten) {
  VavoSerializer out;
  uint8_t digest[20];
  out.Sha1(digest);
  EXPECT_EQ(ByteVector(digest, 20), FromHex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
  out.AppendRaw("a").AppendRaw("bc");
  out.Sha1(digest);
  EXPECT_EQ(ByteVector(digest, 20), FromHex("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

}  // namespace

}  // namespace zuza
