#include "crypto/keccak/keccak_f1600.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "crypto/test_hex.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

using Routine = void (*)(uint64_t*, const uint8_t*);

ByteVector Extract(const uint64_t* lanes, unsigned laneCount) {
  ByteVector out(laneCount * 8);
  Keccak1600Extract(lanes, out.data(), laneCount);
  return out;
}

// One block of rate/8 bytes: the message, the first pad byte, zeros, and the
// top bit of the last byte.
ByteVector PaddedBlock(const ByteVector& message, unsigned rate, uint8_t firstPad) {
  ByteVector block(rate / 8, 0);
  std::copy(message.begin(), message.end(), block.begin());
  block[message.size()] |= firstPad;
  block.back() |= 0x80;
  return block;
}

TEST(Keccak1600, InitialStateIsZeroWithSixLanesStoredInverted) {
  uint64_t lanes[25];
  Keccak1600InitLanes(lanes);
  for (unsigned i = 0; i < 25; ++i) {
    const bool inverted = i == 1 || i == 2 || i == 8 || i == 12 || i == 17 || i == 20;
    EXPECT_EQ(lanes[i], inverted ? ~0ULL : 0) << "lane " << i;
  }
  EXPECT_EQ(Extract(lanes, 25), ByteVector(200, 0));
}

// The published Keccak-f[1600] result for the all-zero state, lane by lane.
TEST(Keccak1600, PermutationOfZeroStateMatchesPublishedValue) {
  static const uint64_t kExpected[25] = {
      0xF1258F7940E1DDE7, 0x84D5CCF933C0478A, 0xD598261EA65AA9EE, 0xBD1547306F80494D, 0x8B284E056253D057,
      0xFF97A42D7F8E6FD4, 0x90FEE5A0A44647C4, 0x8C5BDA0CD6192E76, 0xAD30A6F71B19059C, 0x30935AB7D08FFC64,
      0xEB5AA93F2317D635, 0xA9A6E6260D712103, 0x81A57C16DBCF555F, 0x43B831CD0347C826, 0x01F22F1A11A5569F,
      0x05E5635A21D9AE61, 0x64BEFEF28CC970F2, 0x613670957BC46611, 0xB87C5A554FD00ECB, 0x8C3EE88A1CCF32C8,
      0x940C7922AE3A2614, 0x1841F924A2C509E4, 0x16F53526E70465C2, 0x75F644E97F30A13B, 0xEAF1FF7B5CECA249,
  };
  uint64_t lanes[25];
  Keccak1600InitLanes(lanes);
  Keccak1600Permute(lanes);
  ByteVector out = Extract(lanes, 25);
  for (unsigned i = 0; i < 25; ++i) {
    uint64_t lane;
    memcpy(&lane, out.data() + 8 * i, 8);
    EXPECT_EQ(lane, kExpected[i]) << "lane " << i;
  }
}

// FIPS 202 runs the same permutation with another first pad byte, so padding
// by hand checks each routine against `openssl dgst` (SHA3-n, SHAKE128).
TEST(Keccak1600, EachRateRoutineAndTheGeneralOneMatchFips202Digests) {
  struct Case {
    const char* name;
    Routine routine;
    unsigned rate;
    uint8_t firstPad;
    const char* message;
    const char* digest;
  };
  const Case cases[] = {
      {"SHA3-224", Keccak1600XorPermute1152, 1152, 0x06, "abc",
       "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
      {"SHA3-256 empty", Keccak1600XorPermute1088, 1088, 0x06, "",
       "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {"SHA3-256", Keccak1600XorPermute1088, 1088, 0x06, "abc",
       "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      {"SHA3-384", Keccak1600XorPermute832, 832, 0x06, "abc",
       "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25"},
      {"SHA3-512", Keccak1600XorPermute576, 576, 0x06, "abc",
       "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e3934057340"
       "b4cf"
       "408d5a56592f8274eec53f0"},
      {"SHAKE128", Keccak1600XorPermute1344, 1344, 0x1F, "abc",
       "5881092dd818bf5cf8a3ddb793fbcba74097d5c526a6d35f97b83351940f2cc8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVector block = PaddedBlock(FromText(c.message), c.rate, c.firstPad);
    const ByteVector expected = FromHex(c.digest);
    const unsigned outLanes = unsigned(expected.size() + 7) / 8;

    uint64_t lanes[25];
    Keccak1600InitLanes(lanes);
    c.routine(lanes, block.data());
    ByteVector out = Extract(lanes, outLanes);
    out.resize(expected.size());
    EXPECT_EQ(out, expected);

    Keccak1600InitLanes(lanes);
    Keccak1600XorPermute(lanes, block.data(), c.rate / 64);
    out = Extract(lanes, outLanes);
    out.resize(expected.size());
    EXPECT_EQ(out, expected);
  }
}

// Two input blocks carry state across permutations; reading 200 bytes of
// SHAKE128 output needs a permutation without input between two blocks.
TEST(Keccak1600, StateCarriesAcrossBlocksInAndOut) {
  ByteVector message(200);
  for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i);
  uint64_t lanes[25];
  Keccak1600InitLanes(lanes);
  Keccak1600XorPermute1088(lanes, message.data());
  const ByteVector tail(message.begin() + 136, message.end());
  Keccak1600XorPermute1088(lanes, PaddedBlock(tail, 1088, 0x06).data());
  EXPECT_EQ(Extract(lanes, 4), FromHex("5f728f63bf5ee48c77f453c0490398fa645b8d4c4e56be9a41cfec344d6ca899"));

  Keccak1600InitLanes(lanes);
  // Placed unaligned on purpose: input blocks are read at any alignment.
  ByteVector shifted(1 + 168);
  const ByteVector block = PaddedBlock(FromText("abc"), 1344, 0x1F);
  std::copy(block.begin(), block.end(), shifted.begin() + 1);
  Keccak1600XorPermute1344(lanes, shifted.data() + 1);
  ByteVector stream = Extract(lanes, 21);
  Keccak1600Permute(lanes);
  const ByteVector next = Extract(lanes, 4);
  stream.insert(stream.end(), next.begin(), next.end());
  stream.resize(200);
  EXPECT_EQ(stream,
            FromHex("5881092dd818bf5cf8a3ddb793fbcba74097d5c526a6d35f97b83351940f2cc844c50af32acd3f2cdd06656"
                    "8706f509bc1bdde58295dae3f891a9a0fca5783789a41f8611214ce612394df286a62d1a2252aa94db9c5"
                    "38956c717dc2bed4f232a0294c857c730aa16067ac1062f1201fb0d377cfb9cde4c63599b27f3462bba4a"
                    "0ed296c801f9ff7f57302bb3076ee145f97a32ae68e76ab66c48d51675bd49acc29082f5647584e6aa01b"
                    "3f5af057805f973ff8ecb8b226ac32ada6f01c1fcd4818cb006aa5b4cd"));
}

// Rate 1024 has no standard digest; its routines must agree with the general
// ones checked above.
TEST(Keccak1600, Rate1024RoutinesAgreeWithTheGeneralOnes) {
  ByteVector block(128);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 37 + 11);
  uint64_t special[25];
  uint64_t general[25];
  Keccak1600InitLanes(special);
  Keccak1600InitLanes(general);
  Keccak1600XorPermute1024(special, block.data());
  Keccak1600XorPermute(general, block.data(), 16);
  EXPECT_EQ(Extract(special, 25), Extract(general, 25));

  ByteVector out(128);
  Keccak1600Extract1024(special, out.data());
  EXPECT_EQ(out, Extract(special, 16));
}

}  // namespace

}  // namespace zuza
