#include "crypto/rsa_key.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "crypto/openssl_command.h"
#include "crypto/test_hex.h"
#include "crypto/test_keys.h"
#include "crypto/test_pattern.h"
#include "crypto/x509_log.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

TEST(RSAKey, GeneratedPairIs2048BitsWithExponent65537) {
  TempDir dir;
  const TestKeyPair& pair = SharedTestKey(0);
  WriteBytes(dir, "private.der", pair.private_key->Serialize());
  const ProgramRun check =
      RunOpenSSL(dir.path(), {"rsa", "-inform", "DER", "-in", "private.der", "-check", "-text", "-noout"});
  ASSERT_EQ(check.status, 0) << check.errors;
  EXPECT_NE(check.output.find("Private-Key: (2048 bit, 2 primes)"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("publicExponent: 65537 (0x10001)"), std::string::npos);
  EXPECT_NE(check.output.find("RSA key ok"), std::string::npos);

  // The PKCS#1 public form that openssl derives from the private key is ours, byte for byte.
  const ProgramRun derive = RunOpenSSL(dir.path(), {"rsa", "-inform", "DER", "-in", "private.der", "-outform",
                                                    "DER", "-RSAPublicKey_out", "-out", "public.der"});
  ASSERT_EQ(derive.status, 0) << derive.errors;
  const SerializedEntity ours = pair.public_key->Serialize();
  EXPECT_EQ(ours.status, 0);
  EXPECT_EQ(static_cast<const ByteVector&>(ours), ReadBytes(dir.Path("public.der")));
}

TEST(RSAKey, DerRoundTripsForBothKinds) {
  const TestKeyPair& pair = SharedTestKey(1);
  const SerializedEntity private_der = pair.private_key->Serialize();
  ASSERT_TRUE(private_der.IsUsable());
  const RSAPrivateKey private_copy(private_der);
  ASSERT_TRUE(private_copy.IsValid());
  EXPECT_EQ(private_copy.Serialize(), private_der);

  const SerializedEntity public_der = pair.public_key->Serialize();
  ASSERT_TRUE(public_der.IsUsable());
  const RSAPublicKey public_copy(public_der);
  ASSERT_TRUE(public_copy.IsValid());
  EXPECT_EQ(public_copy.Serialize(), public_der);
  EXPECT_NE(public_der, private_der);
}

TEST(RSAKey, UndecodableDerGivesEmptyKeys) {
  ScopedLogMask mask(kX509Log);
  const ByteVector private_der = SharedTestKey(0).private_key->Serialize();
  const ByteVector public_der = SharedTestKey(0).public_key->Serialize();
  struct Case {
    const char* name;
    ByteVector der;
  };
  const Case cases[] = {
      {"empty", ByteVector()},
      {"garbage", FromText("not a key at all")},
      {"truncated private", ByteVector(private_der.begin(), private_der.begin() + 100)},
      {"truncated public", ByteVector(public_der.begin(), public_der.end() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    const RSAPrivateKey private_key(c.der);
    const RSAPublicKey public_key(c.der);
    EXPECT_FALSE(private_key.IsValid());
    EXPECT_FALSE(public_key.IsValid());
    EXPECT_TRUE(log.Contains("X509: failed to decode private key"));
    EXPECT_TRUE(log.Contains("X509: failed to decode public key: "));

    log.Clear();
    for (const SerializedEntity& entity : {private_key.Serialize(), public_key.Serialize()}) {
      EXPECT_EQ(entity.status, -1);
      EXPECT_TRUE(entity.empty());
    }
    EXPECT_FALSE(private_key.Decrypt(Pattern(256)).has_value());
    EXPECT_TRUE(public_key.Encrypt(Pattern(10)).empty());
    EXPECT_EQ(private_key.GetKey(), nullptr);
    EXPECT_TRUE(log.Contains("assert failed crypto/rsa_key.cc:"));
  }
  ERR_clear_error();
}

TEST(RSAKey, KeysOfTheOtherKindDoNotDecode) {
  const RSAPrivateKey private_key(SharedTestKey(0).public_key->Serialize());
  const RSAPublicKey public_key(SharedTestKey(0).private_key->Serialize());
  EXPECT_FALSE(private_key.IsValid());
  EXPECT_FALSE(public_key.IsValid());
  ERR_clear_error();
}

TEST(RSAKey, GetKeyHandsOutAReferenceOfItsOwn) {
  UniqueEvpPkey key;
  {
    const RSAPrivateKey copy(SharedTestKey(0).private_key->Serialize());
    key = copy.GetKey();
  }
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
}

TEST(RSAKey, FromKeyPairCopiesAndRefusesNull) {
  CaptureLog log;
  EXPECT_EQ(RSAPrivateKey::FromKeyPair(nullptr), nullptr);
  EXPECT_EQ(RSAPublicKey::FromKeyPair(nullptr), nullptr);
  EXPECT_TRUE(log.Contains("assert failed crypto/rsa_key.cc:"));

  // A public key from a pair, with the pair released first, still encrypts for the private key.
  std::shared_ptr<RSAPublicKey> public_key;
  {
    UniqueEvpPkey pair = SharedTestKey(2).private_key->GetKey();
    public_key = RSAPublicKey::FromKeyPair(pair.get());
  }
  ASSERT_NE(public_key, nullptr);
  EXPECT_EQ(public_key->Serialize(), SharedTestKey(2).public_key->Serialize());
}

TEST(RSAKey, OaepRoundTripsUpToTheLimit) {
  const TestKeyPair& pair = SharedTestKey(0);
  for (size_t size : {size_t(0), size_t(1), size_t(100), size_t(214)}) {
    SCOPED_TRACE(size);
    const ByteVector plaintext = Pattern(size);
    const ByteVector ciphertext = pair.public_key->Encrypt(plaintext);
    ASSERT_EQ(ciphertext.size(), 256u);
    const std::optional<ByteVector> decrypted = pair.private_key->Decrypt(ciphertext);
    ASSERT_TRUE(decrypted.has_value());
    EXPECT_EQ(*decrypted, plaintext);
    // OAEP is randomised: the same plaintext never gives the same ciphertext.
    EXPECT_NE(pair.public_key->Encrypt(plaintext), ciphertext);
  }
}

TEST(RSAKey, EncryptRefusesMoreThan214Bytes) {
  ScopedLogMask mask(kX509Log);
  CaptureLog log;
  EXPECT_TRUE(SharedTestKey(0).public_key->Encrypt(Pattern(215)).empty());
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("assert failed crypto/rsa_key.cc:"), std::string::npos);
  EXPECT_EQ(lines[1], "X509: failed to encrypt buffer");
  ERR_clear_error();
}

TEST(RSAKey, DecryptRefusesWhatItsKeyDidNotEncrypt) {
  ScopedLogMask mask(kX509Log);
  const ByteVector ciphertext = SharedTestKey(1).public_key->Encrypt(Pattern(32));
  ByteVector damaged = SharedTestKey(0).public_key->Encrypt(Pattern(32));
  damaged[100] ^= 1;
  struct Case {
    const char* name;
    ByteVector ciphertext;
  };
  const Case cases[] = {
      {"another key", ciphertext},
      {"damaged", damaged},
      {"short", ByteVector(ciphertext.begin(), ciphertext.end() - 1)},
      {"empty", ByteVector()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    EXPECT_FALSE(SharedTestKey(0).private_key->Decrypt(c.ciphertext).has_value());
    EXPECT_TRUE(log.Contains("X509: failed to decrypt buffer"));
  }
  ERR_clear_error();
}

TEST(RSAKey, OaepMatchesTheOpensslCommand) {
  TempDir dir;
  const TestKeyPair& pair = SharedTestKey(0);
  WriteBytes(dir, "private.der", pair.private_key->Serialize());
  const ByteVector message = Pattern(214);
  WriteBytes(dir, "message.bin", message);

  const ProgramRun encrypted =
      RunOpenSSL(dir.path(), {"pkeyutl", "-encrypt", "-inkey", "private.der", "-keyform", "DER", "-pkeyopt",
                              "rsa_padding_mode:oaep", "-in", "message.bin", "-out", "theirs.bin"});
  ASSERT_EQ(encrypted.status, 0) << encrypted.errors;
  EXPECT_EQ(pair.private_key->Decrypt(ReadBytes(dir.Path("theirs.bin"))), std::optional<ByteVector>(message));

  WriteBytes(dir, "ours.bin", pair.public_key->Encrypt(message));
  const ProgramRun decrypted =
      RunOpenSSL(dir.path(), {"pkeyutl", "-decrypt", "-inkey", "private.der", "-keyform", "DER", "-pkeyopt",
                              "rsa_padding_mode:oaep", "-in", "ours.bin", "-out", "plain.bin"});
  ASSERT_EQ(decrypted.status, 0) << decrypted.errors;
  EXPECT_EQ(ReadBytes(dir.Path("plain.bin")), message);
}

TEST(RSAKey, GetOpenSSLErrorsDrainsTheQueueOneLineEach) {
  ERR_clear_error();
  EXPECT_EQ(GetOpenSSLErrors(), "");

  ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
  ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
  const std::string text = GetOpenSSLErrors();
  const size_t newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(text.find('\n', newline + 1), std::string::npos);
  EXPECT_NE(text.substr(0, newline).find("cert already in hash table"), std::string::npos) << text;
  EXPECT_NE(text.substr(newline + 1).find("bad decrypt"), std::string::npos) << text;
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(GetOpenSSLErrors(), "");
}

}  // namespace

}  // namespace zuza
