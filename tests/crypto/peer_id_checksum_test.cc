#include "crypto/peer_id_checksum.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace zuza {

namespace {

// Digests of the first 18 bytes, from Python's hashlib: bytes 0..17 begin
// 32 af, "-QZ0100-abcdefghij" begins bc ec.
std::array<uint8_t, 20> PeerId(const uint8_t (&head)[18], uint8_t check0, uint8_t check1) {
  std::array<uint8_t, 20> id{};
  memcpy(id.data(), head, 18);
  id[18] = check0;
  id[19] = check1;
  return id;
}

TEST(CheckPeerIdChecksum, ComparesTheLastTwoBytesWithTheDigest) {
  uint8_t counting[18];
  for (uint8_t i = 0; i < 18; ++i) counting[i] = i;
  uint8_t named[18];
  memcpy(named, "-QZ0100-abcdefghij", 18);
  struct Case {
    std::array<uint8_t, 20> id;
    bool ok;
  } cases[] = {
      {PeerId(counting, 0x32, 0xaf), true},  {PeerId(named, 0xbc, 0xec), true},
      {PeerId(counting, 0xaf, 0x32), false},  // order matters
      {PeerId(counting, 0x32, 0xae), false}, {PeerId(named, 0x32, 0xaf), false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckPeerIdChecksum(c.id), c.ok);
  // A change in the checked bytes breaks the check.
  std::array<uint8_t, 20> changed = PeerId(counting, 0x32, 0xaf);
  changed[17] ^= 1;
  EXPECT_FALSE(CheckPeerIdChecksum(changed));
}

}  // namespace

}  // namespace zuza
