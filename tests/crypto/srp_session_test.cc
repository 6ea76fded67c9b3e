#include "crypto/srp_session.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <string>
#include <vector>

#include "crypto/srp_group.h"
#include "crypto/test_hex.h"
#include "support/fixtures.h"
#include "support/srp_reference.h"

namespace zuza {

namespace {

ByteVector SrpTextBytes(const std::string& text) {
  return ByteVector(text.data(), text.size());
}

ByteVector SrpRepeated(uint8_t value, size_t count) {
  return ByteVector(count, value);
}

// A 32-byte big-endian secret of the small value.
ByteVector SrpSmallSecret(uint8_t value) {
  ByteVector secret(kSrpSecretLength, 0);
  secret.back() = value;
  return secret;
}

std::unique_ptr<SrpSession> SrpMake(SrpSession::Side side, const SrpReferenceInput& in) {
  return SrpSession::Create(side, in.user, in.password, in.salt);
}

SrpReferenceInput SrpDefaultInput() {
  SrpReferenceInput in;
  in.user = FromHex("0102030405060708090a0b0c0d0e0f1011121314");
  in.password = SrpTextBytes("the folder's key bytes");
  in.salt = FromHex("00112233445566778899aabbccddeeff");
  in.client_secret = SrpRepeated(0x5a, kSrpSecretLength);
  in.server_secret = SrpRepeated(0xc3, kSrpSecretLength);
  return in;
}

struct SrpBignumDeleter {
  void operator()(BIGNUM* n) const { BN_free(n); }
};

TEST(SrpGroup, ModulusIsTheCommittedSafePrime) {
  std::string fixture = ReadFixture("srp/modulus.hex");
  while (!fixture.empty() && fixture.back() == '\n') fixture.pop_back();
  std::span<const uint8_t> modulus = SrpModulus();
  EXPECT_EQ(ToByteVector(modulus), FromHex(fixture.c_str()));

  std::unique_ptr<BIGNUM, SrpBignumDeleter> n(BN_bin2bn(modulus.data(), int(modulus.size()), nullptr));
  ASSERT_TRUE(n);
  EXPECT_EQ(BN_num_bits(n.get()), 1280);
  EXPECT_EQ(BN_check_prime(n.get(), nullptr, nullptr), 1);
  std::unique_ptr<BIGNUM, SrpBignumDeleter> half(BN_dup(n.get()));
  ASSERT_TRUE(half && BN_sub_word(half.get(), 1) && BN_rshift1(half.get(), half.get()));
  EXPECT_EQ(BN_check_prime(half.get(), nullptr, nullptr), 1) << "(N - 1) / 2 is not prime";
}

// Both sides from chosen secrets, against the script: every wire value, the
// key on both sides and both proofs.
TEST(SrpSession, ExchangeMatchesTheReference) {
  struct Case {
    const char* name;
    SrpReferenceInput input;
  };
  std::vector<Case> cases;
  cases.push_back({"typical", SrpDefaultInput()});
  {
    // A = 2 and small B: pubs with many leading zero bytes, which must stay
    // padded in u, M1 and M2.
    SrpReferenceInput in = SrpDefaultInput();
    in.client_secret = SrpSmallSecret(1);
    in.server_secret = SrpSmallSecret(1);
    cases.push_back({"small secrets", in});
  }
  {
    // S comes out 159 bytes long: its leading zero byte is dropped and the
    // odd count then loses the first byte before the halves are hashed.
    SrpReferenceInput in = SrpDefaultInput();
    in.client_secret = SrpSmallSecret(115);
    cases.push_back({"short premaster secret", in});
  }
  {
    SrpReferenceInput in = SrpDefaultInput();
    in.password.clear();
    in.salt = SrpRepeated(0xff, 16);
    in.client_secret = SrpRepeated(0xff, kSrpSecretLength);
    in.server_secret = SrpSmallSecret(2);
    cases.push_back({"empty password", in});
  }
  {
    SrpReferenceInput in = SrpDefaultInput();
    in.user = SrpRepeated(0, 20);
    in.password = SrpRepeated(0x3a, 32);  // colons in the password
    in.client_secret = FromHex("00000000000000000000000000000000000000000000000000000000deadbeef");
    cases.push_back({"zero user, colon password", in});
  }

  std::vector<SrpReferenceInput> inputs;
  for (const Case& c : cases) inputs.push_back(c.input);
  std::string error;
  std::vector<SrpReferenceValues> references = RunSrpReferences(inputs, &error);
  ASSERT_EQ(references.size(), cases.size()) << error;

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    SrpReferenceValues& expected = references[i];

    auto client = SrpMake(SrpSession::Side::kClient, c.input);
    auto server = SrpMake(SrpSession::Side::kServer, c.input);
    ASSERT_TRUE(client && server);
    ASSERT_TRUE(client->GeneratePubFromSecret(c.input.client_secret));
    ASSERT_TRUE(server->GeneratePubFromSecret(c.input.server_secret));
    EXPECT_EQ(client->GetPub(), expected["A"]);
    EXPECT_EQ(server->GetPub(), expected["B"]);
    EXPECT_EQ(client->GetPub().size(), kSrpPubLength);
    EXPECT_EQ(server->GetPub().size(), kSrpPubLength);

    ASSERT_TRUE(client->ComputeKey(server->GetPub()));
    ASSERT_TRUE(server->ComputeKey(client->GetPub()));
    EXPECT_EQ(client->GetKey(), expected["K"]);
    EXPECT_EQ(server->GetKey(), expected["K"]);
    EXPECT_EQ(client->GetClientProof(), expected["M1"]);
    EXPECT_EQ(server->GetClientProof(), expected["M1"]);
    EXPECT_EQ(server->GetServerProof(), expected["M2"]);
    EXPECT_EQ(client->GetServerProof(), expected["M2"]);

    EXPECT_TRUE(server->VerifyClientProof(client->GetClientProof()));
    EXPECT_TRUE(client->VerifyServerProof(server->GetServerProof()));
  }
}

TEST(SrpSession, RandomSecretsAgreeAndDiffer) {
  SrpReferenceInput in = SrpDefaultInput();
  auto client = SrpMake(SrpSession::Side::kClient, in);
  auto server = SrpMake(SrpSession::Side::kServer, in);
  auto other_client = SrpMake(SrpSession::Side::kClient, in);
  ASSERT_TRUE(client && server && other_client);
  ASSERT_TRUE(client->GeneratePub());
  ASSERT_TRUE(server->GeneratePub());
  ASSERT_TRUE(other_client->GeneratePub());
  EXPECT_NE(client->GetPub(), other_client->GetPub());
  EXPECT_FALSE(client->GeneratePub()) << "a second pub would leave the first secret behind";

  ASSERT_TRUE(client->ComputeKey(server->GetPub()));
  ASSERT_TRUE(server->ComputeKey(client->GetPub()));
  EXPECT_EQ(client->GetKey().size(), kSrpKeyLength);
  EXPECT_EQ(client->GetKey(), server->GetKey());
  EXPECT_EQ(client->GetClientProof().size(), kSrpProofLength);
  EXPECT_TRUE(server->VerifyClientProof(client->GetClientProof()));
  EXPECT_TRUE(client->VerifyServerProof(server->GetServerProof()));
  EXPECT_FALSE(server->ComputeKey(client->GetPub())) << "the key is derived once";
}

// Different passwords for the same user: the keys differ and neither proof
// passes, in either direction.
TEST(SrpSession, WrongPasswordFailsBothProofs) {
  SrpReferenceInput in = SrpDefaultInput();
  SrpReferenceInput wrong = in;
  wrong.password.back() ^= 1;
  auto client = SrpMake(SrpSession::Side::kClient, wrong);
  auto server = SrpMake(SrpSession::Side::kServer, in);
  ASSERT_TRUE(client && server && client->GeneratePub() && server->GeneratePub());
  ASSERT_TRUE(client->ComputeKey(server->GetPub()));
  ASSERT_TRUE(server->ComputeKey(client->GetPub()));
  EXPECT_NE(client->GetKey(), server->GetKey());
  EXPECT_FALSE(server->VerifyClientProof(client->GetClientProof()));
  EXPECT_FALSE(client->VerifyServerProof(server->GetServerProof()));
}

TEST(SrpSession, ProofsAreCheckedWhole) {
  SrpReferenceInput in = SrpDefaultInput();
  auto client = SrpMake(SrpSession::Side::kClient, in);
  auto server = SrpMake(SrpSession::Side::kServer, in);
  ASSERT_TRUE(client && server);
  EXPECT_FALSE(server->VerifyClientProof(ByteVector(kSrpProofLength, 0))) << "no key yet";
  EXPECT_FALSE(client->VerifyServerProof(ByteVector())) << "no key yet";
  ASSERT_TRUE(client->GeneratePub() && server->GeneratePub());
  ASSERT_TRUE(client->ComputeKey(server->GetPub()) && server->ComputeKey(client->GetPub()));

  const ByteVector m1 = client->GetClientProof();
  const ByteVector m2 = server->GetServerProof();
  for (size_t i : {size_t{0}, kSrpProofLength - 1}) {
    ByteVector bad1 = m1;
    bad1[i] ^= 0x80;
    EXPECT_FALSE(server->VerifyClientProof(bad1)) << i;
    ByteVector bad2 = m2;
    bad2[i] ^= 0x01;
    EXPECT_FALSE(client->VerifyServerProof(bad2)) << i;
  }
  EXPECT_FALSE(server->VerifyClientProof(ByteVector(m1.data(), m1.size() - 1)));
  ByteVector longer = m2;
  longer.push_back(0);
  EXPECT_FALSE(client->VerifyServerProof(longer));
  EXPECT_FALSE(server->VerifyClientProof(m2)) << "M2 is not M1";
}

// Peer pubs that would let an attacker fix the key, or that are not pubs of
// this group at all, are refused on both sides and derive nothing.
TEST(SrpSession, ComputeKeyRefusesBadPubs) {
  const ByteVector modulus = ToByteVector(SrpModulus());
  struct Case {
    const char* name;
    ByteVector pub;
  };
  const std::vector<Case> cases = {
      {"empty", ByteVector()},
      {"159 bytes", ByteVector(kSrpPubLength - 1, 7)},
      {"161 bytes", ByteVector(kSrpPubLength + 1, 7)},
      {"zero", ByteVector(kSrpPubLength, 0)},
      {"N", modulus},
  };
  for (SrpSession::Side side : {SrpSession::Side::kClient, SrpSession::Side::kServer}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (side == SrpSession::Side::kClient ? " to client" : " to server"));
      auto session = SrpMake(side, SrpDefaultInput());
      ASSERT_TRUE(session && session->GeneratePub());
      EXPECT_FALSE(session->ComputeKey(c.pub));
      EXPECT_TRUE(session->GetKey().empty());
      EXPECT_TRUE(session->GetClientProof().empty());
    }
  }
  // Without an own pub there is nothing to combine with.
  auto fresh = SrpMake(SrpSession::Side::kClient, SrpDefaultInput());
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->ComputeKey(ByteVector(kSrpPubLength, 1)));
}

}  // namespace

}  // namespace zuza
