#include "crypto/keccak/keccak_sponge.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "crypto/keccak/keccak_f1600.h"
#include "crypto/test_hex.h"
#include "crypto/test_pattern.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

ByteVector Keccak256(const ByteVector& message) {
  ByteVector out(32);
  EXPECT_EQ(KeccakDigest(256, message.data(), message.size() * 8, out.data()), 0);
  return out;
}

// Keccak-256 of blocks padded by hand (136 bytes each), through the
// permutation routines that keccak_f1600_test checks against FIPS 202.
ByteVector Keccak256OfBlocks(const std::vector<ByteVector>& blocks) {
  uint64_t lanes[25];
  Keccak1600InitLanes(lanes);
  for (const ByteVector& block : blocks) Keccak1600XorPermute1088(lanes, block.data());
  ByteVector out(32);
  Keccak1600Extract(lanes, out.data(), 4);
  return out;
}

// Field by field: the record has padding between and after its arrays.
bool SameRecord(const KeccakSponge& a, const KeccakSponge& b) {
  return memcmp(a.lanes, b.lanes, sizeof a.lanes) == 0 && memcmp(a.queue, b.queue, sizeof a.queue) == 0 &&
         a.rate == b.rate && a.capacity == b.capacity && a.queuedBits == b.queuedBits &&
         a.outputBits == b.outputBits && a.squeezing == b.squeezing && a.squeezableBits == b.squeezableBits;
}

ByteVector Block(const ByteVector& head) {
  ByteVector block(136, 0);
  std::copy(head.begin(), head.end(), block.begin());
  return block;
}

TEST(KeccakSponge, RecordIsAlignedFor32ByteLoads) {
  EXPECT_EQ(alignof(KeccakSponge), 32u);
  EXPECT_EQ(offsetof(KeccakSponge, queue) % 32, 0u);
}

// Published Keccak values (the Keccak team's known answers).
TEST(KeccakSponge, PublishedKnownAnswers) {
  struct Case {
    int bits;
    const char* message;
    const char* digest;
  };
  const Case cases[] = {
      {224, "", "f71837502ba8e10837bdd8d365adb85591895602fc552b48b7390abd"},
      {256, "", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {384, "",
       "2c23146a63a29acf99e73b88f8c24eaa7dc60aa771780ccc006afbfa8fe2479b2dd2b21362337441ac12b515911957ff"},
      {512, "",
       "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304c00fa9caf9d87976ba469bcbe06713b435f09"
       "1ef2769fb"
       "160cdab33d3670680e"},
      {256, "abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
      {256, "\xcc", "eead6dbfc7340a56caedc044696a168870549a6a7f6f56961e84a54bd9970b8a"},
      {256, "The quick brown fox jumps over the lazy dog",
       "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " '" << c.message << "'");
    const ByteVector message = FromText(c.message);
    const ByteVector expected = FromHex(c.digest);

    ByteVector oneShot(expected.size());
    EXPECT_EQ(KeccakDigest(c.bits, message.data(), message.size() * 8, oneShot.data()), 0);
    EXPECT_EQ(oneShot, expected);

    KeccakSponge sponge;
    ASSERT_EQ(KeccakDigestInit(&sponge, c.bits), 0);
    EXPECT_EQ(KeccakDigestUpdate(&sponge, message.data(), message.size() * 8), 0);
    ByteVector out(expected.size());
    EXPECT_EQ(KeccakDigestFinal(&sponge, out.data()), 0);
    EXPECT_EQ(out, expected);
  }
  // SHA3-256 of the empty input, for contrast.
  EXPECT_NE(Keccak256({}), FromHex("a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"));
}

TEST(KeccakSponge, PaddingLayout) {
  // Empty: 0x01, zeros, 0x80 in one block.
  ByteVector pad = Block({0x01});
  pad.back() = 0x80;
  EXPECT_EQ(Keccak256({}), Keccak256OfBlocks({pad}));

  // One byte of room left: the two pad bits share it as 0x81.
  ByteVector message = Pattern(135);
  ByteVector block = Block(message);
  block.back() = 0x81;
  EXPECT_EQ(Keccak256(message), Keccak256OfBlocks({block}));

  // A whole block is absorbed as it is, and padding fills a block of its own.
  message = Pattern(136);
  EXPECT_EQ(Keccak256(message), Keccak256OfBlocks({message, pad}));
}

TEST(KeccakSponge, PartialLastByteEntersAsLowBits) {
  // 12 bits: byte 0 whole, then the high nibble of byte 1 as the low nibble of
  // the next queued byte; the pad bit lands on bit 4 of it.
  const ByteVector message = {0xA5, 0xB7};
  ByteVector out(32);
  ASSERT_EQ(KeccakDigest(256, message.data(), 12, out.data()), 0);
  ByteVector block = Block({0xA5, 0x1B});
  block.back() = 0x80;
  EXPECT_EQ(out, Keccak256OfBlocks({block}));

  // 1087 bits leave one bit of room: the final pad bit needs an extra block.
  const ByteVector longMessage = Pattern(136);
  ASSERT_EQ(KeccakDigest(256, longMessage.data(), 1087, out.data()), 0);
  ByteVector first = longMessage;
  first[135] = uint8_t(longMessage[135] >> 1 | 0x80);
  ByteVector last = Block({});
  last.back() = 0x80;
  EXPECT_EQ(out, Keccak256OfBlocks({first, last}));
}

TEST(KeccakSponge, ChunkingDoesNotChangeTheDigest) {
  const ByteVector message = Pattern(1000);
  const std::vector<std::vector<size_t>> chunkings = {
      {1}, {7}, {135}, {136}, {137}, {272}, {3, 136, 1, 300, 135, 8}, {0, 500, 0, 272},
  };
  for (int bits : {256, 512}) {
    ByteVector expected(size_t(bits / 8));
    ASSERT_EQ(KeccakDigest(bits, message.data(), message.size() * 8, expected.data()), 0);
    for (const auto& sizes : chunkings) {
      SCOPED_TRACE(testing::Message() << bits << " bits, first chunk " << sizes[0]);
      KeccakSponge sponge;
      ASSERT_EQ(KeccakDigestInit(&sponge, bits), 0);
      size_t at = 0;
      for (size_t i = 0; at < message.size(); ++i) {
        const size_t n = std::min(sizes[i % sizes.size()], message.size() - at);
        ASSERT_EQ(KeccakDigestUpdate(&sponge, message.data() + at, n * 8), 0);
        at += n;
      }
      ByteVector out(expected.size());
      EXPECT_EQ(KeccakDigestFinal(&sponge, out.data()), 0);
      EXPECT_EQ(out, expected);
    }
  }
}

TEST(KeccakSponge, ReturnCodes) {
  KeccakSponge sponge;
  ASSERT_EQ(KeccakDigestInit(&sponge, 256), 0);
  KeccakSponge before = sponge;
  EXPECT_EQ(KeccakDigestInit(&sponge, 100), 2);
  EXPECT_TRUE(SameRecord(before, sponge));
  EXPECT_EQ(KeccakDigestInit(&sponge, 0), 0);
  EXPECT_EQ(sponge.rate, 1024u);

  uint8_t out[64];
  memset(out, 0xEE, sizeof out);
  EXPECT_EQ(KeccakDigest(0, nullptr, 0, out), 2);
  EXPECT_EQ(KeccakDigest(100, nullptr, 0, out), 2);
  EXPECT_EQ(out[0], 0xEE);

  struct Shape {
    unsigned rate, capacity;
    int result;
  };
  for (const Shape& s :
       {Shape{1600, 0, 1}, Shape{1000, 600, 1}, Shape{0, 1600, 1}, Shape{1536, 64, 0}, Shape{64, 1536, 0}}) {
    ASSERT_EQ(KeccakDigestInit(&sponge, 256), 0);
    before = sponge;
    EXPECT_EQ(KeccakSpongeInit(&sponge, s.rate, s.capacity), s.result) << s.rate << "/" << s.capacity;
    if (s.result != 0) {
      EXPECT_TRUE(SameRecord(before, sponge));
    }
  }

  // A zero-length update with no data changes nothing.
  ASSERT_EQ(KeccakDigestInit(&sponge, 256), 0);
  before = sponge;
  EXPECT_EQ(KeccakDigestUpdate(&sponge, nullptr, 0), 0);
  EXPECT_TRUE(SameRecord(before, sponge));
}

TEST(KeccakSponge, InputIsClosedAfterAPartialByteAndAfterFinal) {
  const ByteVector message = {0xA5, 0xB7, 0x42};
  ByteVector expected(32);
  ASSERT_EQ(KeccakDigest(256, message.data(), 12, expected.data()), 0);

  KeccakSponge sponge;
  ASSERT_EQ(KeccakDigestInit(&sponge, 256), 0);
  ASSERT_EQ(KeccakDigestUpdate(&sponge, message.data(), 12), 0);
  EXPECT_EQ(KeccakDigestUpdate(&sponge, message.data(), 8), 1);
  EXPECT_EQ(KeccakDigestUpdate(&sponge, nullptr, 0), 1);
  // Refused as a whole: the partial byte of the refused update is not taken either.
  EXPECT_EQ(KeccakDigestUpdate(&sponge, message.data(), 4), 1);
  ByteVector out(32);
  EXPECT_EQ(KeccakDigestFinal(&sponge, out.data()), 0);
  EXPECT_EQ(out, expected);

  ASSERT_EQ(KeccakDigestInit(&sponge, 256), 0);
  ASSERT_EQ(KeccakDigestFinal(&sponge, out.data()), 0);
  EXPECT_EQ(KeccakDigestUpdate(&sponge, message.data(), 8), 1);
  EXPECT_EQ(KeccakSpongeAbsorb(&sponge, message.data(), 8), 1);
}

TEST(KeccakSponge, OutputStreamContinuesAcrossCalls) {
  const ByteVector message = Pattern(50);
  KeccakSponge sponge;
  ASSERT_EQ(KeccakDigestInit(&sponge, 256), 0);
  ASSERT_EQ(KeccakDigestUpdate(&sponge, message.data(), message.size() * 8), 0);
  // 2176 bits at rate 1088: two blocks with a permutation between them.
  ByteVector stream(272);
  ASSERT_EQ(KeccakSpongeSqueeze(&sponge, stream.data(), 2176), 0);

  ByteVector block = Block(message);
  block[50] = 0x01;
  block.back() = 0x80;
  uint64_t lanes[25];
  Keccak1600InitLanes(lanes);
  Keccak1600XorPermute1088(lanes, block.data());
  ByteVector expected(272);
  Keccak1600Extract(lanes, expected.data(), 17);
  Keccak1600Permute(lanes);
  Keccak1600Extract(lanes, expected.data() + 136, 17);
  EXPECT_EQ(stream, expected);

  // A second Final hands out the next 256 bits, not the same digest.
  ASSERT_EQ(KeccakDigestInit(&sponge, 256), 0);
  ASSERT_EQ(KeccakDigestUpdate(&sponge, message.data(), message.size() * 8), 0);
  ByteVector first(32), second(32);
  ASSERT_EQ(KeccakDigestFinal(&sponge, first.data()), 0);
  ASSERT_EQ(KeccakDigestFinal(&sponge, second.data()), 0);
  EXPECT_EQ(first, ByteVector(expected.begin(), expected.begin() + 32));
  EXPECT_EQ(second, ByteVector(expected.begin() + 32, expected.begin() + 64));
}

TEST(KeccakSponge, RefusedSqueezeStillPads) {
  KeccakSponge sponge;
  ASSERT_EQ(KeccakDigestInit(&sponge, 256), 0);
  uint8_t out[8] = {};
  EXPECT_EQ(KeccakSpongeSqueeze(&sponge, out, 12), 1);
  EXPECT_EQ(sponge.squeezing, 1u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(KeccakSpongeAbsorb(&sponge, out, 8), 1);
}

TEST(KeccakSponge, NoFixedLengthFinalWritesNothingAndSqueezeStartsAtFirstBit) {
  KeccakSponge sponge;
  ASSERT_EQ(KeccakDigestInit(&sponge, 0), 0);
  uint8_t untouched = 0xEE;
  EXPECT_EQ(KeccakDigestFinal(&sponge, &untouched), 0);
  EXPECT_EQ(untouched, 0xEE);
  // 2112 bits at rate 1024 span three blocks; drawn here in uneven pieces.
  ByteVector stream(264);
  ASSERT_EQ(KeccakSpongeSqueeze(&sponge, stream.data(), 8 * 8), 0);
  ASSERT_EQ(KeccakSpongeSqueeze(&sponge, stream.data() + 8, 200 * 8), 0);
  ASSERT_EQ(KeccakSpongeSqueeze(&sponge, stream.data() + 208, 56 * 8), 0);

  ByteVector block(128, 0);
  block[0] = 0x01;
  block.back() = 0x80;
  uint64_t lanes[25];
  Keccak1600InitLanes(lanes);
  Keccak1600XorPermute1024(lanes, block.data());
  ByteVector expected(384);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) Keccak1600Permute(lanes);
    Keccak1600Extract1024(lanes, expected.data() + 128 * i);
  }
  expected.resize(264);
  EXPECT_EQ(stream, expected);
}

}  // namespace

}  // namespace zuza
