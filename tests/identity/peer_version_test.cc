#include "identity/peer_version.h"

#include <gtest/gtest.h>

#include "support/capture_log.h"

namespace zuza {

namespace {

// Each row is one version and what every question about it must answer; the
// rows sit on both sides of every threshold, including the two neighbouring
// ones at 1.4.26 (generation 2 starts there) and 1.4.27 (compression starts
// one build later).
TEST(PeerVersionTest, GatesAndGenerationsOfAVersion) {
  const struct {
    uint32_t version;
    int generation;
    bool v1_4_27, v2_4_1, v2_5_0, v2_6_0, v2_7_0;
  } cases[] = {
      {0x00000000, 1, false, false, false, false, false},
      {0x01020000, 1, false, false, false, false, false},
      {0x01040019, 1, false, false, false, false, false},
      {0x0104001A, 2, false, false, false, false, false},
      {0x0104001B, 2, true, false, false, false, false},
      {0x02040000, 2, true, false, false, false, false},
      {0x02040001, 2, true, true, false, false, false},
      {0x0204FFFF, 2, true, true, false, false, false},
      {0x02050000, 3, true, true, true, false, false},
      {0x0205FFFF, 3, true, true, true, false, false},
      {0x02060000, 4, true, true, true, true, false},
      {0x0206FFFF, 4, true, true, true, true, false},
      {0x02070000, 4, true, true, true, true, true},
      {0x03010002, 4, true, true, true, true, true},
      {0xFFFFFFFF, 4, true, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version);
    EXPECT_EQ(PeerVersion::GetGeneration(c.version), c.generation);
    EXPECT_EQ(PeerVersion::AtLeast1_4_27(c.version), c.v1_4_27);
    EXPECT_EQ(PeerVersion::AtLeast2_4_1(c.version), c.v2_4_1);
    EXPECT_EQ(PeerVersion::AtLeast2_5_0(c.version), c.v2_5_0);
    EXPECT_EQ(PeerVersion::AtLeast2_6_0(c.version), c.v2_6_0);
    EXPECT_EQ(PeerVersion::AtLeast2_7_0(c.version), c.v2_7_0);
  }
}

TEST(PeerVersionTest, VersionImpliedByAPacketKind) {
  EXPECT_EQ(PeerVersion::Default(), 0x01020000u);
  const struct {
    int kind;
    uint32_t version;
    bool reported;
  } cases[] = {
      {1, PeerVersion::Default(), false},
      {2, 0x02050000, false},
      {0, 0x01000000, true},
      {3, 0x01000000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    CaptureLog log;
    EXPECT_EQ(PeerVersion::ForPacketKind(c.kind), c.version);
    EXPECT_EQ(log.Contains("assert failed"), c.reported);
  }
}

}  // namespace

}  // namespace zuza
