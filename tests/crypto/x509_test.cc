#include "crypto/x509.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "codec/base64.h"
#include "crypto/openssl_command.h"
#include "crypto/self_signed_root.h"
#include "crypto/test_hex.h"
#include "crypto/test_keys.h"
#include "crypto/x509_log.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

// The identifier bytes followed by the number as 8 big-endian bytes.
ByteVector Identity(const ByteVector& id, uint64_t number) {
  ByteVector identity = id;
  for (int shift = 56; shift >= 0; shift -= 8) identity.push_back(uint8_t(number >> shift));
  return identity;
}

std::string ColonHex(const ByteVector& bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    char pair[4];
    snprintf(pair, sizeof pair, "%s%02X", text.empty() ? "" : ":", byte);
    text += pair;
  }
  return text;
}

TEST(X509VavoCertificate, SelfSignedRootHasTheProfile) {
  const ByteVector id = FromHex("00112233445566778899aabbccddeeff01020304");
  const TestKeyPair& keys = SharedTestKey(0);
  const int64_t before = time(nullptr);
  const std::shared_ptr<X509VavoCertificate> root =
      X509VavoCertificate::CreateSelfSigned(keys.private_key, keys.public_key, id, 7);
  const int64_t after = time(nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->IsValid());
  EXPECT_EQ(root->GetPrivateKey(), keys.private_key);
  EXPECT_EQ(root->GetPublicKey(), keys.public_key);
  EXPECT_TRUE(root->IsSelfIssued());

  TempDir dir;
  WriteBytes(dir, "root.der", root->Serialize());
  const ProgramRun run = RunOpenSSL(dir.path(), {"x509", "-inform", "DER", "-in", "root.der", "-noout",
                                                 "-text", "-fingerprint", "-sha256"});
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string& text = run.output;
  for (const char* expected :
       {"Version: 3 (0x2)", "Serial Number: 7 (0x7)", "Signature Algorithm: sha256WithRSAEncryption",
        "Public-Key: (2048 bit)", "X509v3 Basic Constraints: critical\n                CA:TRUE",
        "X509v3 Key Usage: critical\n                Digital Signature, Certificate Sign"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  EXPECT_LT(text.find("Basic Constraints"), text.find("Key Usage"));
  EXPECT_NE(text.find("sha256 Fingerprint=" + ColonHex(root->GetFingerprint())), std::string::npos);

  // Subject: the Base32 identifier and a random serialNumber below 2^63; the issuer is the same name.
  const std::string name = "CN = " + Base32Encode(id) + ", serialNumber = ";
  const size_t subject = text.find("Subject: " + name);
  ASSERT_NE(subject, std::string::npos) << text;
  const size_t digits = subject + 9 + name.size();
  const std::string serial_text = text.substr(digits, text.find('\n', digits) - digits);
  ASSERT_FALSE(serial_text.empty());
  ASSERT_EQ(serial_text.find_first_not_of("0123456789"), std::string::npos) << serial_text;
  EXPECT_NE(text.find("Issuer: " + name + serial_text + "\n"), std::string::npos);
  const uint64_t serial_number = std::stoull(serial_text);
  EXPECT_LT(serial_number, uint64_t{1} << 63);

  EXPECT_EQ(root->GetSubjectCommonName(), id);
  EXPECT_EQ(root->GetSubjectCommonNameText(), Base32Encode(id));
  EXPECT_EQ(root->GetSubjectId(), Identity(id, serial_number));
  EXPECT_EQ(root->GetIssuerId(), root->GetSubjectId());

  EXPECT_EQ(root->NotAfter() - root->NotBefore(), 315360600);
  EXPECT_GE(root->NotBefore(), before - 600);
  EXPECT_LE(root->NotBefore(), after - 600);
}

TEST(X509VavoCertificate, SerialNumberIsTheCallersUnsignedNumber) {
  const struct {
    uint64_t serial;
    const char* shown;
  } cases[] = {
      {1, "serial=01"},
      {7, "serial=07"},
      {0x7FFFFFFFFFFFFFFF, "serial=7FFFFFFFFFFFFFFF"},
      {0x8000000000000001, "serial=8000000000000001"},
      {UINT64_MAX, "serial=FFFFFFFFFFFFFFFF"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::shared_ptr<X509VavoCertificate> root = MakeRoot(0, FromText("serial"), c.serial);
    ASSERT_NE(root, nullptr);
    WriteBytes(dir, "root.der", root->Serialize());
    const ProgramRun run =
        RunOpenSSL(dir.path(), {"x509", "-inform", "DER", "-in", "root.der", "-noout", "-serial"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, std::string(c.shown) + "\n");
  }
}

// A commonName holds at most 64 characters: 40 bytes of identifier. A longer
// (or an empty) identifier would leave the subject without its commonName.
TEST(X509VavoCertificate, IdentifierThatFitsNoCommonNameFailsCreation) {
  ScopedLogMask mask(kX509Log);
  const std::shared_ptr<X509VavoCertificate> root = MakeRoot(0, FromText("root"));
  ASSERT_NE(root, nullptr);
  const struct {
    size_t size;
    bool made;
  } cases[] = {{0, false}, {1, true}, {40, true}, {41, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ByteVector id(c.size, 0);
    for (size_t i = 0; i < c.size; ++i) id[i] = uint8_t(0xA0 + i);
    CaptureLog log;
    const std::shared_ptr<X509VavoCertificate> self_signed = MakeRoot(1, id);
    const std::shared_ptr<X509VavoCertificate> issued =
        X509VavoCertificate::CreateSigned(root, SharedTestKey(1).public_key, id, false, 9);
    ASSERT_EQ(self_signed != nullptr, c.made);
    ASSERT_EQ(issued != nullptr, c.made);
    if (c.made) {
      EXPECT_EQ(self_signed->GetSubjectCommonName(), id);
      EXPECT_EQ(issued->GetSubjectCommonNameText(), Base32Encode(id));
    } else {
      EXPECT_TRUE(log.Contains("X509: failed to create selfsigned certificate"));
      EXPECT_TRUE(log.Contains("X509: failed to create certificate with issuer"));
    }
  }
  ERR_clear_error();
}

TEST(X509VavoCertificate, IdentityIsTheCommonNameAndTheSerialNumberAttribute) {
  TempDir dir;
  WriteBytes(dir, "key.der", SharedTestKey(0).private_key->Serialize());
  const ByteVector foo = FromText("foo");  // MZXW6 in Base32
  const struct {
    const char* subject;
    ByteVector common_name;
    uint64_t number;
  } cases[] = {
      {"/CN=MZXW6/serialNumber=42", foo, 42},
      {"/CN=mzxw6/serialNumber=42", foo, 42},
      {"/CN=MZXW6", foo, 0},
      {"/CN=MZXW6/serialNumber=0x10", foo, 16},
      {"/CN=MZXW6/serialNumber=010", foo, 8},
      {"/CN=MZXW6/serialNumber=12abc", foo, 0},
      {"/CN=MZXW6/serialNumber=18446744073709551616", foo, 0},
      {"/O=no common name/serialNumber=5", ByteVector(), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    const ProgramRun run = RunOpenSSL(dir.path(), {"req", "-new", "-x509", "-key", "key.der", "-subj",
                                                   c.subject, "-outform", "DER", "-out", "cert.der"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::shared_ptr<X509VavoCertificate> certificate = LoadCertificateFile(dir.Path("cert.der"));
    ASSERT_NE(certificate, nullptr);
    ASSERT_TRUE(certificate->IsValid());
    EXPECT_EQ(certificate->GetSubjectCommonName(), c.common_name);
    EXPECT_EQ(certificate->GetSubjectId(), Identity(c.common_name, c.number));
    EXPECT_EQ(certificate->GetIssuerId(), certificate->GetSubjectId());
    EXPECT_TRUE(certificate->IsSelfIssued());
  }
}

TEST(X509VavoCertificate, ValidityTimesAreReadAsUtc) {
  const struct {
    const char* time;
    int64_t seconds;
  } cases[] = {
      {"691231235959Z", -1},            // UTCTime 50-99 is 19xx
      {"700101000000Z", 0},             //
      {"500101000000Z", -631152000},    //
      {"491231235959Z", 2524607999},    // UTCTime 00-49 is 20xx
      {"20500101000000Z", 2524608000},  // GeneralizedTime
      {"19691231235959Z", -1},          //
      {"not a time", 0},                // unreadable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    UniqueX509 x509(X509_new());
    ASSERT_NE(x509, nullptr);
    for (ASN1_TIME* time : {X509_getm_notBefore(x509.get()), X509_getm_notAfter(x509.get())}) {
      // A valid time first gives the field its type; the text then goes in unchecked.
      ASSERT_EQ(ASN1_TIME_set_string(time, "700101000000Z"), 1);
      ASSERT_EQ(ASN1_STRING_set(time, c.time, -1), 1);
      if (strlen(c.time) == 15) {
        ASSERT_EQ(ASN1_TIME_set_string(time, c.time), 1);
      }
    }
    const X509VavoCertificate certificate(std::move(x509));
    EXPECT_EQ(certificate.NotBefore(), c.seconds);
    EXPECT_EQ(certificate.NotAfter(), c.seconds);
  }
  EXPECT_EQ(X509VavoCertificate().NotBefore(), 0);
  EXPECT_EQ(X509VavoCertificate().NotAfter(), 0);
  ERR_clear_error();
}

TEST(X509VavoCertificate, DerRoundTripKeepsEverything) {
  const std::shared_ptr<X509VavoCertificate> root = MakeRoot(0, FromText("round trip"));
  ASSERT_NE(root, nullptr);
  const SerializedEntity der = root->Serialize();
  ASSERT_TRUE(der.IsUsable());
  const X509VavoCertificate parsed(der);
  ASSERT_TRUE(parsed.IsValid());
  EXPECT_EQ(parsed.Serialize(), der);
  EXPECT_EQ(parsed.GetPrivateKey(), nullptr);
  EXPECT_EQ(parsed.GetPublicKey()->Serialize(), SharedTestKey(0).public_key->Serialize());
  EXPECT_EQ(parsed.GetFingerprint(), root->GetFingerprint());
  EXPECT_EQ(parsed.GetSubjectId(), root->GetSubjectId());
  EXPECT_EQ(parsed.NotBefore(), root->NotBefore());
  EXPECT_EQ(parsed.NotAfter(), root->NotAfter());
}

TEST(X509VavoCertificate, UndecodableDerGivesAnInvalidCertificate) {
  ScopedLogMask mask(kX509Log);
  const std::shared_ptr<X509VavoCertificate> root = MakeRoot(0, FromText("garbage"));
  ASSERT_NE(root, nullptr);
  const ByteVector der = root->Serialize();
  ByteVector wrong_tag = der;
  wrong_tag[0] = 0x31;
  const struct {
    const char* name;
    ByteVector der;
  } cases[] = {
      {"empty", ByteVector()},
      {"text", FromText("-----BEGIN CERTIFICATE-----")},
      {"truncated", ByteVector(der.begin(), der.end() - 1)},
      {"wrong tag", wrong_tag},
      {"a key", SharedTestKey(0).public_key->Serialize()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    const X509VavoCertificate certificate(c.der);
    EXPECT_FALSE(certificate.IsValid());
    EXPECT_TRUE(log.Contains("X509: failed to decode certificate"));
    const SerializedEntity entity = certificate.Serialize();
    EXPECT_EQ(entity.status, -1);
    EXPECT_TRUE(entity.empty());
    EXPECT_EQ(certificate.GetPublicKey(), nullptr);
    EXPECT_FALSE(certificate.IsSelfIssued());
    EXPECT_EQ(certificate.NotBefore(), 0);
  }
  ERR_clear_error();
}

// Asking an empty certificate for what needs one is a programming error: an
// assertion and the empty result.
TEST(X509VavoCertificate, EmptyCertificateGivesEmptyResults) {
  const X509VavoCertificate empty;
  CaptureLog log;
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(empty.Serialize().status, -1);
  EXPECT_TRUE(empty.GetFingerprint().empty());
  EXPECT_TRUE(empty.GetSubjectCommonName().empty());
  EXPECT_TRUE(empty.GetSubjectId().empty());
  EXPECT_TRUE(empty.GetIssuerId().empty());
  EXPECT_EQ(empty.GetSubjectCommonNameText(), "");
  EXPECT_TRUE(empty.Sign(FromText("message")).empty());
  EXPECT_FALSE(empty.VerifyMessage(FromText("message"), ByteVector(256, 0)));
  EXPECT_FALSE(empty.VerifyChain({}, X509_PURPOSE_SMIME_SIGN));
  EXPECT_TRUE(log.Contains("assert failed crypto/x509.cc:"));
}

TEST(X509VavoCertificate, CertificatesFromStackAppendsCopiesLastFirst) {
  std::vector<std::shared_ptr<X509VavoCertificate>> made;
  STACK_OF(X509)* stack = sk_X509_new_null();
  ASSERT_NE(stack, nullptr);
  for (const char* name : {"A", "B", "C"}) {
    made.push_back(MakeRoot(0, FromText(name)));
    ASSERT_NE(made.back(), nullptr);
    const ByteVector der = made.back()->Serialize();
    const unsigned char* cursor = der.data();
    sk_X509_push(stack, d2i_X509(nullptr, &cursor, long(der.size())));
  }
  std::vector<std::shared_ptr<X509VavoCertificate>> out = {made[0]};
  EXPECT_EQ(CertificatesFromStack(out, stack), 3);
  sk_X509_pop_free(stack, X509_free);  // the appended certificates hold copies

  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1]->GetSubjectCommonName(), FromText("C"));
  EXPECT_EQ(out[2]->GetSubjectCommonName(), FromText("B"));
  EXPECT_EQ(out[3]->GetSubjectCommonName(), FromText("A"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[size_t(3 - i)]->Serialize(), made[size_t(i)]->Serialize());

  EXPECT_EQ(CertificatesFromStack(out, nullptr), 0);
  EXPECT_EQ(out.size(), 4u);
}

// The library certificate handed out stays good after the object is gone.
TEST(X509VavoCertificate, GetX509OutlivesTheObject) {
  auto root = MakeRoot(0, FromText("handed out"));
  ASSERT_NE(root, nullptr);
  const ByteVector der = root->Serialize();
  UniqueX509 held = root->GetX509();
  ASSERT_NE(held, nullptr);
  root.reset();
  unsigned char* encoded = nullptr;
  const int length = i2d_X509(held.get(), &encoded);
  ASSERT_GT(length, 0);
  EXPECT_EQ(ByteVector(encoded, size_t(length)), der);
  OPENSSL_free(encoded);
  EXPECT_EQ(X509VavoCertificate().GetX509(), nullptr);
}

TEST(X509VavoCertificate, LoadCertificateFileReadsDer) {
  ScopedLogMask mask(kX509Log);
  TempDir dir;
  const std::shared_ptr<X509VavoCertificate> root = MakeRoot(0, FromText("file"));
  ASSERT_NE(root, nullptr);
  WriteBytes(dir, "root.der", root->Serialize());
  dir.WriteFile("garbage.der", "garbage");

  const std::shared_ptr<X509VavoCertificate> loaded = LoadCertificateFile(dir.Path("root.der"));
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->IsValid());
  EXPECT_EQ(loaded->Serialize(), root->Serialize());

  CaptureLog log;
  const std::shared_ptr<X509VavoCertificate> garbage = LoadCertificateFile(dir.Path("garbage.der"));
  ASSERT_NE(garbage, nullptr);
  EXPECT_FALSE(garbage->IsValid());
  EXPECT_TRUE(log.Contains("X509: failed to decode certificate"));

  EXPECT_EQ(LoadCertificateFile(dir.Path("missing.der")), nullptr);
  EXPECT_EQ(LoadCertificateFile(dir.path()), nullptr);
  ERR_clear_error();
}

TEST(X509VavoCertificate, IdentityCachesFillOnceAcrossThreads) {
  const std::shared_ptr<X509VavoCertificate> root = MakeRoot(0, FromText("threads"));
  ASSERT_NE(root, nullptr);
  const X509VavoCertificate parsed(root->Serialize());
  const ByteVector* seen[4][3] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&parsed, &seen, t] {
      for (int i = 0; i < 50; ++i) {
        seen[t][0] = &parsed.GetSubjectCommonName();
        seen[t][1] = &parsed.GetSubjectId();
        seen[t][2] = &parsed.GetIssuerId();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(*seen[t][0], FromText("threads"));
    EXPECT_EQ(*seen[t][1], root->GetSubjectId());
    EXPECT_EQ(*seen[t][2], root->GetSubjectId());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(seen[t][k], seen[0][k]);
  }
}

}  // namespace

}  // namespace zuza
