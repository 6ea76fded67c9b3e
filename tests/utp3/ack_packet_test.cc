#include "utp3/ack_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "utp3/ack_test_support.h"
#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

namespace {

TEST(Utp3AckPacketTest, TheDatagramIsTheHeaderThenBody1ThenBody2AndNeedsRoomForAll) {
  const ByteVector body1 = HexBytes("a1a2a3");
  const ByteVector body2 = HexBytes("b1b2");
  const ByteVector expected = HexBytes("c6 00 3412 44332211 0200 0300 88776655 a1a2a3 b1b2");
  ASSERT_EQ(AckPacketSize(body1.size(), body2.size()), expected.size());

  // Room to spare: only the datagram's bytes are written.
  std::vector<uint8_t> out(expected.size() + 4, 0xee);
  const std::optional<std::span<uint8_t>> built =
      BuildAckPacket(out, PktType::SackRuns, kTestConnectionId, body1, body2, 0x55667788, 0x11223344);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->data(), out.data());
  EXPECT_EQ(ByteVector(built->data(), built->size()), expected);
  EXPECT_EQ(ByteVector(out.data() + expected.size(), 4), HexBytes("eeeeeeee"));

  const struct {
    std::string name;
    size_t out_size;
    size_t body2_size;
  } refused[] = {
      {"one byte short", expected.size() - 1, body2.size()},
      {"a body longer than its length field", 70000 + 32, 70000},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> small(c.out_size, 0xee);
    const std::vector<uint8_t> long_body(c.body2_size, 0x01);
    EXPECT_FALSE(BuildAckPacket(small, PktType::SackRuns, kTestConnectionId, body1, long_body, 1, 2));
    EXPECT_EQ(small, std::vector<uint8_t>(c.out_size, 0xee));
  }
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
