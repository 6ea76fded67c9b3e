// Certificates issued by others, message signatures and chain verification.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "crypto/openssl_command.h"
#include "crypto/self_signed_root.h"
#include "crypto/test_hex.h"
#include "crypto/test_keys.h"
#include "crypto/x509.h"
#include "crypto/x509_log.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

using Certificate = std::shared_ptr<X509VavoCertificate>;

Certificate Issue(const Certificate& issuer, int key, const char* id, bool is_authority) {
  return X509VavoCertificate::CreateSigned(issuer, SharedTestKey(key).public_key, FromText(id), is_authority,
                                           8);
}

// A root (key 0) and what it issued: an end entity (key 1), an authority
// (key 2, paired with its private key) and an end entity of that authority
// (key 1); and an unrelated root (key 2).
struct Chain {
  Chain() {
    authority->SetPrivateKey(SharedTestKey(2).private_key);
    authority_leaf = Issue(authority, 1, "authority leaf", false);
  }
  Certificate root = MakeRoot(0, FromText("root"));
  Certificate leaf = Issue(root, 1, "leaf", false);
  Certificate authority = Issue(root, 2, "authority", true);
  Certificate authority_leaf;
  Certificate other_root = MakeRoot(2, FromText("other root"));
};

ByteVector Message() {
  return FromText("an access list entry to be signed");
}

TEST(X509Issued, EndEntityHasTheProfileAndVerifiesWithOpenssl) {
  Chain chain;
  ASSERT_NE(chain.leaf, nullptr);
  EXPECT_TRUE(chain.leaf->IsValid());
  EXPECT_EQ(chain.leaf->GetPrivateKey(), nullptr);
  EXPECT_EQ(chain.leaf->GetPublicKey(), SharedTestKey(1).public_key);
  EXPECT_EQ(chain.leaf->GetSubjectCommonName(), FromText("leaf"));
  EXPECT_EQ(chain.leaf->GetIssuerId(), chain.root->GetSubjectId());
  EXPECT_NE(chain.leaf->GetSubjectId(), chain.root->GetSubjectId());

  TempDir dir;
  const std::string root_pem = WriteCertificatePem(dir, "root", chain.root->Serialize());
  const std::string other_pem = WriteCertificatePem(dir, "other", chain.other_root->Serialize());
  const std::string leaf_pem = WriteCertificatePem(dir, "leaf", chain.leaf->Serialize());
  ASSERT_FALSE(root_pem.empty() || other_pem.empty() || leaf_pem.empty());

  const ProgramRun text = RunOpenSSL(dir.path(), {"x509", "-in", "leaf.pem", "-noout", "-text"});
  ASSERT_EQ(text.status, 0) << text.errors;
  EXPECT_NE(text.output.find("Version: 3 (0x2)"), std::string::npos);
  EXPECT_NE(text.output.find("Serial Number: 8 (0x8)"), std::string::npos);
  EXPECT_NE(text.output.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos);
  EXPECT_NE(text.output.find("X509v3 Key Usage: critical\n"
                             "                Digital Signature, Key Encipherment, Key Agreement"),
            std::string::npos)
      << text.output;
  EXPECT_EQ(text.output.find("Basic Constraints"), std::string::npos);
  const ProgramRun root_text = RunOpenSSL(dir.path(), {"x509", "-in", "root.pem", "-noout", "-subject"});
  ASSERT_EQ(root_text.status, 0);
  const std::string root_subject = root_text.output.substr(root_text.output.find('=') + 1);
  EXPECT_NE(text.output.find("Issuer: " + root_subject), std::string::npos) << root_subject;

  const ProgramRun verified = RunOpenSSL(dir.path(), {"verify", "-CAfile", "root.pem", "leaf.pem"});
  EXPECT_EQ(verified.status, 0) << verified.output << verified.errors;
  EXPECT_EQ(verified.output, "leaf.pem: OK\n");
  const ProgramRun refused = RunOpenSSL(dir.path(), {"verify", "-CAfile", "other.pem", "leaf.pem"});
  EXPECT_NE(refused.status, 0);
}

TEST(X509Issued, VerifyChainAgainstTrustedCertificates) {
  ScopedLogMask mask(kX509Log);
  Chain chain;
  ASSERT_NE(chain.authority_leaf, nullptr);
  constexpr int kNoIssuer = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
  const struct {
    const char* name;
    Certificate certificate;
    std::vector<Certificate> trusted;
    bool verified;
    int error;
    int purpose = X509_PURPOSE_SMIME_SIGN;
  } cases[] = {
      {"leaf, its root", chain.leaf, {chain.root}, true, X509_V_OK},
      {"leaf, both roots", chain.leaf, {chain.other_root, chain.root}, true, X509_V_OK},
      {"root itself", chain.root, {chain.root}, true, X509_V_OK},
      {"two levels", chain.authority_leaf, {chain.root, chain.authority}, true, X509_V_OK},
      {"leaf, unrelated root", chain.leaf, {chain.other_root}, false, kNoIssuer},
      {"leaf, nothing trusted", chain.leaf, {}, false, kNoIssuer},
      {"two levels, intermediate not trusted", chain.authority_leaf, {chain.root}, false, kNoIssuer},
      {"unknown purpose", chain.leaf, {chain.root}, false, X509_V_ERR_INVALID_PURPOSE, 12345},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    int error = -1;
    EXPECT_EQ(c.certificate->VerifyChain(c.trusted, c.purpose, &error), c.verified);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(c.certificate->VerifyChain(c.trusted, c.purpose), c.verified);
    if (!c.verified) {
      EXPECT_TRUE(log.Contains(std::string("X509: cert chain verification failed: ") +
                               X509_verify_cert_error_string(c.error)));
    } else {
      EXPECT_TRUE(log.Lines().empty());
    }
  }
  ERR_clear_error();
}

TEST(X509Issued, IssuedByComparesNamesAndAuthority) {
  Chain chain;
  const struct {
    const char* name;
    Certificate subject;
    Certificate issuer;
    bool issued;
  } cases[] = {
      {"leaf by root", chain.leaf, chain.root, true},
      {"authority by root", chain.authority, chain.root, true},
      {"authority leaf by authority", chain.authority_leaf, chain.authority, true},
      {"authority leaf by root", chain.authority_leaf, chain.root, false},
      {"leaf by unrelated root", chain.leaf, chain.other_root, false},
      {"root by leaf", chain.root, chain.leaf, false},
      {"root by itself", chain.root, chain.root, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.subject->IsIssuedBy(*c.issuer), c.issued);
  }
  EXPECT_TRUE(chain.root->IsSelfIssued());
  EXPECT_TRUE(chain.other_root->IsSelfIssued());
  EXPECT_FALSE(chain.leaf->IsSelfIssued());
  EXPECT_FALSE(chain.authority->IsSelfIssued());
}

TEST(X509Issued, CreateSignedNeedsTheIssuersPrivateKey) {
  Chain chain;
  EXPECT_EQ(Issue(chain.leaf, 2, "below an end entity", false), nullptr);

  // The root as a peer sees it: no private key until one is paired.
  const auto parsed = std::make_shared<X509VavoCertificate>(chain.root->Serialize());
  EXPECT_EQ(Issue(parsed, 1, "leaf", false), nullptr);
  parsed->SetPrivateKey(SharedTestKey(0).private_key);
  const Certificate leaf = Issue(parsed, 1, "leaf", false);
  ASSERT_NE(leaf, nullptr);
  EXPECT_TRUE(leaf->VerifyChain({chain.root}, X509_PURPOSE_SMIME_SIGN));
}

TEST(X509Issued, SignaturesAreRsaPssThatOpensslAccepts) {
  TempDir dir;
  const Certificate root = MakeRoot(0, FromText("signer"));
  ASSERT_NE(root, nullptr);
  const ByteVector message = Message();
  const ByteVector signature = root->Sign(message);
  ASSERT_EQ(signature.size(), 256u);
  EXPECT_TRUE(root->VerifyMessage(message, signature));

  WriteBytes(dir, "root.der", root->Serialize());
  WriteBytes(dir, "key.der", SharedTestKey(0).private_key->Serialize());
  WriteBytes(dir, "message.bin", message);
  WriteBytes(dir, "ours.sig", signature);
  const ProgramRun public_key =
      RunOpenSSL(dir.path(), {"x509", "-inform", "DER", "-in", "root.der", "-noout", "-pubkey"});
  ASSERT_EQ(public_key.status, 0) << public_key.errors;
  dir.WriteFile("public.pem", public_key.output);
  const std::vector<std::string> pss = {"-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:20"};

  std::vector<std::string> verify = {"dgst", "-sha256", "-verify", "public.pem", "-signature", "ours.sig"};
  verify.insert(verify.end(), pss.begin(), pss.end());
  verify.push_back("message.bin");
  const ProgramRun verified = RunOpenSSL(dir.path(), verify);
  EXPECT_EQ(verified.status, 0) << verified.errors;
  EXPECT_EQ(verified.output, "Verified OK\n");

  std::vector<std::string> sign = {"dgst",     "-sha256", "-sign", "key.der",
                                   "-keyform", "DER",     "-out",  "theirs.sig"};
  sign.insert(sign.end(), pss.begin(), pss.end());
  sign.push_back("message.bin");
  const ProgramRun signed_run = RunOpenSSL(dir.path(), sign);
  ASSERT_EQ(signed_run.status, 0) << signed_run.errors;
  EXPECT_TRUE(root->VerifyMessage(message, ReadBytes(dir.Path("theirs.sig"))));
}

TEST(X509Issued, VerifyMessageRefusesAnyChange) {
  ScopedLogMask mask(kX509Log);
  const Certificate root = MakeRoot(0, FromText("signer"));
  const Certificate other = MakeRoot(2, FromText("other signer"));
  ASSERT_TRUE(root && other);
  const ByteVector message = Message();
  const ByteVector signature = root->Sign(message);
  ByteVector changed_message = message;
  changed_message[3] ^= 0x20;
  ByteVector changed_signature = signature;
  changed_signature[200] ^= 1;
  const struct {
    const char* name;
    ByteVector message;
    ByteVector signature;
  } cases[] = {
      {"message byte", changed_message, signature},
      {"signature byte", message, changed_signature},
      {"signature cut", message, ByteVector(signature.begin(), signature.end() - 1)},
      {"no signature", message, ByteVector()},
      {"another key's signature", message, other->Sign(message)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    EXPECT_FALSE(root->VerifyMessage(c.message, c.signature));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"X509: message verification failed"});
  }
  ERR_clear_error();
}

TEST(X509Issued, OnlyAuthoritiesVerifyMessages) {
  ScopedLogMask mask(kX509Log);
  Chain chain;
  const ByteVector message = Message();

  // An end entity has no basicConstraints.
  chain.leaf->SetPrivateKey(SharedTestKey(1).private_key);
  const ByteVector leaf_signature = chain.leaf->Sign(message);
  ASSERT_EQ(leaf_signature.size(), 256u);
  {
    CaptureLog log;
    EXPECT_FALSE(chain.leaf->VerifyMessage(message, leaf_signature));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"X509: failed to get certificate basic constraints",
                                                     "X509: message verification failed"}));
  }

  // basicConstraints CA:FALSE, from a certificate made by openssl.
  TempDir dir;
  WriteBytes(dir, "key.der", SharedTestKey(1).private_key->Serialize());
  const ProgramRun made =
      RunOpenSSL(dir.path(), {"req", "-new", "-x509", "-key", "key.der", "-subj", "/CN=MZXW6", "-addext",
                              "basicConstraints=critical,CA:FALSE", "-outform", "DER", "-out", "not_ca.der"});
  ASSERT_EQ(made.status, 0) << made.errors;
  const Certificate not_ca = LoadCertificateFile(dir.Path("not_ca.der"));
  ASSERT_TRUE(not_ca && not_ca->IsValid());
  {
    CaptureLog log;
    EXPECT_FALSE(not_ca->VerifyMessage(message, leaf_signature));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"X509: attempt to verify with not CA certificate",
                                                     "X509: message verification failed"}));
  }

  // An issued authority signs and verifies once its key is paired.
  const Certificate authority = Issue(chain.root, 2, "authority", true);
  ASSERT_NE(authority, nullptr);
  EXPECT_EQ(authority->GetPrivateKey(), nullptr);
  authority->SetPrivateKey(SharedTestKey(2).private_key);
  EXPECT_TRUE(authority->VerifyMessage(message, authority->Sign(message)));
  ERR_clear_error();
}

TEST(X509Issued, SignNeedsAPairedPrivateKey) {
  Chain chain;
  CaptureLog log;
  EXPECT_TRUE(chain.leaf->Sign(Message()).empty());
  EXPECT_TRUE(log.Contains("assert failed crypto/x509.cc:"));
}

}  // namespace

}  // namespace zuza
