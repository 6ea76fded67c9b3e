#include <gtest/gtest.h>

#include <string>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "codec/vavo_serializer.h"

namespace zuza {

namespace {

TEST(VavoSerializer, AddressesInCompactFormWithPort) {
  SockAddr v4;
  v4.SetIPv4(0xC0000207, 8080);  // 192.0.2.7
  SockAddr v6;
  uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  v6.SetIPv6(bytes, 443);

  VavoSerializer out;
  out.AppendAddress(v4).AppendAddress(v6);
  ByteVector written;
  ASSERT_EQ(out.CopyTo(&written), 0);
  EXPECT_EQ(written.ToString(),
            "363A"
            "C00002071F90"  // "6:"
            "31383A"
            "20010DB8000000000000000000000001"
            "01BB");  // "18:"
}

}  // namespace

}  // namespace zuza
