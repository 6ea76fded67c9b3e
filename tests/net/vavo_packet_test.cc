// Building, recognising and reading discovery datagrams.

#include "net/vavo_packet.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

using namespace std::string_literals;

std::string AsText(const ByteVector& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(VavoPacketTest, OnlyAFullMagicMakesAPacket) {
  struct Case {
    std::string bytes;
    VavoPacketCheck expected;
    VavoPacketKind kind;
  };
  const Case cases[] = {
      {"", VavoPacketCheck::kTooShort, VavoPacketKind::kNone},
      // Four bytes of a magic cannot be told apart from a foreign datagram.
      {"DRUM", VavoPacketCheck::kTooShort, VavoPacketKind::kNone},
      {"VELK", VavoPacketCheck::kTooShort, VavoPacketKind::kNone},
      {"DRUMO", VavoPacketCheck::kPacket, VavoPacketKind::kDrumo},
      {"VELKA", VavoPacketCheck::kPacket, VavoPacketKind::kVelka},
      {"DRUMO\0d1:ai1ee"s, VavoPacketCheck::kPacket, VavoPacketKind::kDrumo},
      {"VELKAxanything", VavoPacketCheck::kPacket, VavoPacketKind::kVelka},
      {"drumo\0d1:ai1ee"s, VavoPacketCheck::kNotPacket, VavoPacketKind::kNone},
      {"DRUMX\0d1:ai1ee"s, VavoPacketCheck::kNotPacket, VavoPacketKind::kNone},
      {"d1:ai1ee", VavoPacketCheck::kNotPacket, VavoPacketKind::kNone},
      {"\0\0\0\0\0"s, VavoPacketCheck::kNotPacket, VavoPacketKind::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(IsVavoPacket(TextBytes(c.bytes)), c.expected);
    EXPECT_EQ(GetVavoPacketKind(TextBytes(c.bytes)), c.kind);
  }
}

TEST(VavoPacketTest, TheBodyMustBeOneDictionary) {
  struct Case {
    std::string bytes;
    bool parses;
  };
  const Case cases[] = {
      {"DRUMO\0d1:ai7ee"s, true},
      // The sixth byte is not looked at.
      {"VELKA~d1:ai7ee"s, true},
      {"VELKA\xff"
       "d1:ai7ee"s,
       true},
      // What follows a complete dictionary is not examined.
      {"DRUMO\0d1:ai7eetrailing"s, true},
      {"DRUMO\0d1:ai7eed1:ai8ee"s, true},
      {"DRUMO\0"s, false},
      {"DRUMO", false},
      {"DRUMO\0li7ee"s, false},
      {"DRUMO\0i7e"s, false},
      {"DRUMO\0003:abc"s, false},
      {"DRUMO\0d1:ai7e"s, false},
      {"DRUMO\0d1:a"s, false},
      {"DRUMO\0garbage"s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    BencEntity out = BencEntity::MakeText("left from before");
    EXPECT_EQ(ParseVavoPacket(TextBytes(c.bytes), out), c.parses);
    if (c.parses) {
      ASSERT_TRUE(out.IsDict());
      EXPECT_EQ(out.AsDict()->GetInt("a"), 7);
    } else {
      EXPECT_EQ(out.type(), kBencNone);
    }
  }
}

TEST(VavoPacketTest, BuiltPacketsCarryTheMagicAZeroByteAndTheBencoding) {
  BencodedDict ping;
  ping.SetTextCStr("m", "ping");
  EXPECT_EQ(AsText(BuildVavoPacket(ping, VavoPacketKind::kDrumo)), "DRUMO\0d1:m4:pinge"s);
  EXPECT_EQ(AsText(BuildVavoPacket(ping, VavoPacketKind::kVelka)), "VELKA\0d1:m4:pinge"s);
  EXPECT_EQ(AsText(BuildVavoPacket(BencodedDict(), VavoPacketKind::kDrumo)), "DRUMO\0de"s);

  const ByteVector packet = BuildVavoPacket(ping, VavoPacketKind::kDrumo);
  EXPECT_EQ(IsVavoPacket(packet), VavoPacketCheck::kPacket);
  EXPECT_EQ(GetVavoPacketKind(packet), VavoPacketKind::kDrumo);
  BencEntity out;
  ASSERT_TRUE(ParseVavoPacket(packet, out));
  EXPECT_EQ(out.AsDict()->GetString("m"), "ping");

  EXPECT_EQ(AsText(GetVavoPacketPrefix()), "DRUMO\0"s);
  EXPECT_EQ(&GetVavoPacketPrefix(), &GetVavoPacketPrefix());
  ByteVector appended = FromText("x");
  AppendVavoPacketMagic(VavoPacketKind::kVelka, appended);
  EXPECT_EQ(AsText(appended), "xVELKA\0"s);
}

TEST(VavoPacketDeathTest, AMagicOfNoKindIsAProgrammingError) {
  ByteVector out;
  EXPECT_DEATH(AppendVavoPacketMagic(VavoPacketKind::kNone, out), "assert failed .*vavo_packet.cc");
  EXPECT_DEATH(AppendVavoPacketMagic(static_cast<VavoPacketKind>(3), out), "assert failed .*vavo_packet.cc");
}

}  // namespace

}  // namespace zuza
