#include "crypto/aes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crypto/test_hex.h"
#include "crypto/test_pattern.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

// Expected blocks below come from `openssl enc -aes-128-ecb|-aes-128-cbc -nopad`.
const ByteVector kKey = FromHex("2b7e151628aed2a6abf7158809cf4f3c");

ByteVector Slice(const ByteVector& bytes, size_t from, size_t length) {
  return ByteVector(bytes.data() + from, length);
}

TEST(Aes, BlockCipherKnownAnswers) {
  // FIPS-197 appendix C.1.
  Aes aes;
  ASSERT_TRUE(aes.SetKey(FromHex("000102030405060708090a0b0c0d0e0f").data()));
  const ByteVector plain = FromHex("00112233445566778899aabbccddeeff");
  ByteVector cipher(16);
  ASSERT_TRUE(aes.Encrypt(plain.data(), 16, cipher.data()));
  EXPECT_EQ(cipher, FromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));
  ByteVector back(16);
  ASSERT_TRUE(aes.Decrypt(cipher.data(), 16, back.data()));
  EXPECT_EQ(back, plain);

  // A new key takes effect on an object already used.
  ASSERT_TRUE(aes.SetKey(kKey.data()));
  ByteVector zero(16, 0);
  ASSERT_TRUE(aes.Encrypt(zero.data(), 16, zero.data()));
  EXPECT_EQ(zero, FromHex("7df76b0c1ab899b33e42f047b91b546f"));

  // A fresh cipher has the all-zero key.
  std::unique_ptr<BaseAes> fresh = CreateAes();
  ByteVector block(16, 0);
  ASSERT_TRUE(fresh->Encrypt(block.data(), 16, block.data()));
  EXPECT_EQ(block, FromHex("66e94bd4ef8a2c3b884cfa59ca342b2e"));
}

TEST(Aes, EncryptRefusesPartialBlocks) {
  Aes aes;
  ByteVector data(20, 1);
  ByteVector out(20, 9);
  EXPECT_FALSE(aes.Encrypt(data.data(), 20, out.data()));
  EXPECT_FALSE(aes.Decrypt(data.data(), 15, out.data()));
  EXPECT_EQ(out, ByteVector(20, 9));
  EXPECT_TRUE(aes.Encrypt(data.data(), 0, out.data()));
}

TEST(AesCtr, KeyStreamBlocksFollowTheBytePosition) {
  const ByteVector zeroNonce(16, 0);
  ByteVector stream(32, 0);
  ASSERT_TRUE(AesCtrCrypt(stream.data(), stream.size(), kKey.data(), 0, zeroNonce.data()));
  // Position 0: sixteen zero bytes; position 16: first byte 0x10.
  EXPECT_EQ(Slice(stream, 0, 16), FromHex("7df76b0c1ab899b33e42f047b91b546f"));
  EXPECT_EQ(Slice(stream, 16, 16), FromHex("898ee5c014f1f6abd4d6f7f688715998"));

  // Position 4096: second byte 0x10.
  ByteVector block(16, 0);
  ASSERT_TRUE(AesCtrCrypt(block.data(), block.size(), kKey.data(), 4096, zeroNonce.data()));
  EXPECT_EQ(block, FromHex("5281e03a0ffb05f044a5877b7d2e31fa"));

  // The position is XORed into the nonce's first 8 bytes read little-endian:
  // counter blocks c0f3d2c3..., b0f3d2c3..., a0f3d2c3... for offset 0x1230.
  const ByteVector nonce = FromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
  ByteVector run(40, 0);
  ASSERT_TRUE(AesCtrCrypt(run.data(), run.size(), kKey.data(), 0x1230, nonce.data()));
  EXPECT_EQ(run, FromHex("216e8aeec40c463368ca519af8661508"
                         "0cfa20e8d34d2a95aad136c04cbb937b"
                         "6c590ae8f5288dea"));
}

// The key stream is applied sixteen bytes to an instruction with a word and
// byte tail: every length and start around those widths gives the bytewise
// XOR, written apart from the input or over it.
TEST(AesCtr, XorKeyStreamEqualsTheBytewiseXor) {
  // Made apart from the code under test, and without a short period.
  ByteVector stream(5000);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = uint8_t((i * 2654435761u) >> 13);
  const ByteVector plain = Pattern(5003);
  for (size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 128, 200, 4096 + 13}) {
    for (size_t start : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", start " << start);
      ByteVector expected = plain;
      for (size_t i = 0; i < length; ++i) expected[start + i] = plain[start + i] ^ stream[i];
      ByteVector apart(plain.size(), 0xEE);
      std::memcpy(apart.data(), plain.data(), start);
      std::memcpy(apart.data() + start + length, plain.data() + start + length, plain.size() - start - length);
      XorKeyStream(plain.data() + start, stream.data(), length, apart.data() + start);
      EXPECT_EQ(apart, expected);
      ByteVector over = plain;
      XorKeyStream(over.data() + start, stream.data(), length, over.data() + start);
      EXPECT_EQ(over, expected);
    }
  }
}

TEST(AesCtr, AnyBlockBoundarySplitEqualsOneCall) {
  const ByteVector nonce = FromHex("00112233445566778899aabbccddeeff");
  const ByteVector plain = Pattern(150);
  ByteVector whole = plain;
  ASSERT_TRUE(AesCtrCrypt(whole.data(), whole.size(), kKey.data(), 0, nonce.data()));
  EXPECT_NE(whole, plain);
  for (size_t split = 0; split <= plain.size(); split += 16) {
    SCOPED_TRACE(split);
    ByteVector parts = plain;
    ASSERT_TRUE(AesCtrCrypt(parts.data(), split, kKey.data(), 0, nonce.data()));
    ASSERT_TRUE(AesCtrCrypt(parts.data() + split, parts.size() - split, kKey.data(), split, nonce.data()));
    EXPECT_EQ(parts, whole);
  }
  ByteVector back = whole;
  ASSERT_TRUE(AesCtrCrypt(back.data(), back.size(), kKey.data(), 0, nonce.data()));
  EXPECT_EQ(back, plain);
}

TEST(AesCtr, TouchesOnlyTheGivenLength) {
  const ByteVector nonce(16, 7);
  ByteVector data(16, 0xAB);
  ASSERT_TRUE(AesCtrCrypt(data.data(), 0, kKey.data(), 0, nonce.data()));
  EXPECT_EQ(data, ByteVector(16, 0xAB));
  ASSERT_TRUE(AesCtrCrypt(data.data(), 5, kKey.data(), 0, nonce.data()));
  EXPECT_EQ(Slice(data, 5, 11), ByteVector(11, 0xAB));
  EXPECT_NE(Slice(data, 0, 5), ByteVector(5, 0xAB));
}

TEST(AesCtr, MisalignedOffsetsAndOverlongRunsAreRefusedUntouched) {
  CaptureLog log;
  const ByteVector nonce(16, 0);
  // An offset inside a block would need the stream from that byte on; the
  // block-start stream there is a wrong key stream, so nothing is written.
  for (uint64_t offset : {uint64_t{1}, uint64_t{8}, uint64_t{15}, uint64_t{4097}}) {
    SCOPED_TRACE(offset);
    ByteVector data(16, 0x3C);
    EXPECT_FALSE(AesCtrCrypt(data.data(), data.size(), kKey.data(), offset, nonce.data()));
    EXPECT_EQ(data, ByteVector(16, 0x3C));
  }
  ByteVector data(16, 0x3C);
  EXPECT_FALSE(AesCtrCrypt(data.data(), kAesCtrMaxLength + 1, kKey.data(), 0, nonce.data()));
  EXPECT_EQ(data, ByteVector(16, 0x3C));
  // Plain refusals, not assertions.
  EXPECT_TRUE(log.Lines().empty());
}

TEST(AesCbc, MatchesOpensslAndAdvancesTheIv) {
  const ByteVector startIv = FromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f");

  ByteVector counting(48);
  for (size_t i = 0; i < 48; ++i) counting[i] = uint8_t(i);
  ByteVector data = counting;
  ByteVector iv = startIv;
  ASSERT_TRUE(AesCbcEncrypt(data, kKey.data(), iv));
  const ByteVector expected = FromHex(
      "6a74afe426fa2b0e9fc38a1b11ca5032"
      "445abe4098371429d789ee2455547387"
      "4f967500b1fde0e3b021f3bc88a50742");
  EXPECT_EQ(data, expected);
  EXPECT_EQ(iv, Slice(expected, 32, 16));

  // Consecutive calls continue the chain through the IV.
  ByteVector stream = counting;
  ByteVector runningIv = startIv;
  ASSERT_TRUE(AesCbcEncryptRaw(stream.data(), 16, kKey.data(), runningIv.data()));
  ASSERT_TRUE(AesCbcEncryptRaw(stream.data() + 16, 32, kKey.data(), runningIv.data()));
  EXPECT_EQ(stream, expected);

  // Decryption restores the data and leaves exactly the last ciphertext block.
  ByteVector longIv = startIv;
  longIv.insert(longIv.end(), {1, 2, 3, 4});
  ASSERT_TRUE(AesCbcDecrypt(data, kKey.data(), longIv));
  EXPECT_EQ(data, counting);
  EXPECT_EQ(longIv, Slice(expected, 32, 16));
}

TEST(AesCbc, EmptyAndMalformedInput) {
  CaptureLog log;
  ByteVector iv(16, 3);
  ByteVector empty;
  EXPECT_TRUE(AesCbcEncrypt(empty, kKey.data(), iv));
  EXPECT_TRUE(AesCbcDecrypt(empty, kKey.data(), iv));
  EXPECT_EQ(iv, ByteVector(16, 3));
  EXPECT_TRUE(log.Lines().empty());

  // Partial blocks and short IVs are refused untouched, never read past.
  ByteVector partial(20, 5);
  EXPECT_FALSE(AesCbcEncrypt(partial, kKey.data(), iv));
  EXPECT_FALSE(AesCbcDecrypt(partial, kKey.data(), iv));
  EXPECT_EQ(partial, ByteVector(20, 5));
  ByteVector block(16, 5);
  ByteVector shortIv(8, 3);
  EXPECT_FALSE(AesCbcEncrypt(block, kKey.data(), shortIv));
  EXPECT_FALSE(AesCbcDecrypt(block, kKey.data(), shortIv));
  EXPECT_EQ(block, ByteVector(16, 5));
  EXPECT_EQ(iv, ByteVector(16, 3));
  // Malformed input is a plain refusal, never an assertion.
  EXPECT_TRUE(log.Lines().empty());
}

TEST(Pkcs7, AddPadsToTheNextBlock) {
  struct Case {
    size_t size;
    uint8_t pad;
  };
  for (const Case& c : {Case{0, 16}, Case{15, 1}, Case{16, 16}, Case{17, 15}, Case{32, 16}}) {
    ByteVector data = Pattern(c.size);
    ASSERT_TRUE(AddPkcs7Padding(data));
    ASSERT_EQ(data.size(), c.size + c.pad) << c.size;
    EXPECT_EQ(Slice(data, 0, c.size), Pattern(c.size));
    EXPECT_EQ(Slice(data, c.size, c.pad), ByteVector(c.pad, c.pad));
  }
}

TEST(Pkcs7, RemoveAcceptsOnlyWellFormedPadding) {
  auto withTail = [](size_t size, const ByteVector& tail) {
    ByteVector data = Pattern(size - tail.size());
    data.insert(data.end(), tail.begin(), tail.end());
    return data;
  };
  struct Case {
    const char* name;
    ByteVector data;
    bool accepted;
    size_t keptSize;
  };
  const Case cases[] = {
      {"32 bytes ending in sixteen 0x10", withTail(32, ByteVector(16, 0x10)), true, 16},
      {"one byte 0x01", withTail(16, {0x01}), true, 15},
      {"03 03 03", withTail(16, {0x07, 0x03, 0x03, 0x03}), true, 13},
      {"16 bytes of 0x10: padding may not take the whole vector", ByteVector(16, 0x10), false, 16},
      {"ends in 0x00", withTail(16, {0x00}), false, 16},
      {"03 03 02 03: a padding byte differs", withTail(16, {0x03, 0x03, 0x02, 0x03}), false, 16},
      {"02 03 03: too few padding bytes", withTail(16, {0x02, 0x03, 0x03}), false, 16},
      {"17 in a 32-byte vector", withTail(32, ByteVector(17, 0x11)), false, 32},
      {"0x11 in a 16-byte vector", withTail(16, {0x11}), false, 16},
      {"0xFF", withTail(32, {0xFF}), false, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    ByteVector data = c.data;
    EXPECT_EQ(RemovePkcs7Padding(data), c.accepted);
    EXPECT_EQ(data, Slice(c.data, 0, c.keptSize));
    // A refusal looks the same whatever was wrong: a plain false, no log line.
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST(Pkcs7, ShortVectorsAreAcceptedQuietlyAndEmptyIsRefused) {
  CaptureLog log;
  ByteVector data = {0x41, 0x01};
  EXPECT_TRUE(RemovePkcs7Padding(data));
  EXPECT_EQ(data, ByteVector({0x41}));
  ByteVector empty;
  EXPECT_FALSE(RemovePkcs7Padding(empty));
  EXPECT_TRUE(log.Lines().empty());
}

TEST(Pkcs7, AWrongKeysPaddingIsAPlainRefusal) {
  const ByteVector plain = Pattern(40);
  ByteVector data = plain;
  ByteVector iv(16, 0x5A);
  ASSERT_TRUE(AddPkcs7Padding(data));
  ASSERT_TRUE(AesCbcEncrypt(data, kKey.data(), iv));
  const ByteVector wrongKey = FromHex("000102030405060708090a0b0c0d0e0f");
  ByteVector decryptIv(16, 0x5A);
  ASSERT_TRUE(AesCbcDecrypt(data, wrongKey.data(), decryptIv));
  CaptureLog log;
  const ByteVector garbled = data;
  EXPECT_FALSE(RemovePkcs7Padding(data));
  EXPECT_EQ(data, garbled);
  EXPECT_FALSE(log.Contains("assert failed"));
  EXPECT_TRUE(log.Lines().empty());
}

TEST(Pkcs7, RoundTripThroughCbc) {
  for (size_t size : {0u, 1u, 15u, 16u, 33u}) {
    SCOPED_TRACE(size);
    const ByteVector plain = Pattern(size);
    ByteVector data = plain;
    ByteVector iv(16, 0x5A);
    ASSERT_TRUE(AddPkcs7Padding(data));
    ASSERT_TRUE(AesCbcEncrypt(data, kKey.data(), iv));
    ByteVector decryptIv(16, 0x5A);
    ASSERT_TRUE(AesCbcDecrypt(data, kKey.data(), decryptIv));
    if (size == 0) {
      // The padding of an empty plaintext fills the vector and cannot be removed.
      CaptureLog log;
      EXPECT_FALSE(RemovePkcs7Padding(data));
      continue;
    }
    ASSERT_TRUE(RemovePkcs7Padding(data));
    EXPECT_EQ(data, plain);
  }
}

}  // namespace

}  // namespace zuza
