#include "base/bytevector.h"

#include <gtest/gtest.h>

namespace zuza {

namespace {

TEST(ByteVector, PrintsUpperCaseHex) {
  ByteVector bytes({0x00, 0xAB, 0x7F});
  EXPECT_EQ(bytes.ToString(), "00AB7F");
  const StringSerializable& printable = bytes;
  EXPECT_EQ(printable.ToBasicString(), "00AB7F");
  EXPECT_EQ(ByteVector().ToString(), "");
}

}  // namespace

}  // namespace zuza
