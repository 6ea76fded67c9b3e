#include "identity/peer_version.h"

#include <gtest/gtest.h>

namespace zuza {

namespace {

TEST(PeerVersionTest, GenerationOfAVersion) {
  const struct {
    uint32_t version;
    int generation;
  } cases[] = {
      {0, 1},          {0x01020000, 1}, {0x01040019, 1}, {0x0104001A, 2}, {0x0204FFFF, 2},
      {0x02050000, 3}, {0x0205FFFF, 3}, {0x02060000, 4}, {0xFFFFFFFF, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(PeerVersion::GetGeneration(c.version), c.generation) << std::hex << c.version;
}

}  // namespace

}  // namespace zuza
