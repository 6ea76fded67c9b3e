#include "encryption/peer_tls_connection_ctx.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "encryption/tls_context_side.h"
#include "identity/acl_test_entries.h"
#include "identity/acl_test_folder.h"
#include "identity/managed_folder_key.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

// The key a member holds of a folder: its access certificate (with the
// private key) under the folder's root, and the folder's access list as
// this member knows it.
std::shared_ptr<ManagedFolderKey> MemberKey(int identity, const std::shared_ptr<X509VavoCertificate>& root,
                                            std::shared_ptr<FolderACL> acl) {
  const std::shared_ptr<UserIdentity>& user = TestIdentity(identity);
  std::shared_ptr<X509VavoCertificate> access = IssueTestAccessCertificate(root, *user);
  access->SetPrivateKey(user->GetAccessPrivateKey());
  auto key = std::make_shared<ManagedFolderKey>(user, root, access);
  key->SetACL(std::move(acl));
  return key;
}

// Configured as the peer handler configures it.
std::unique_ptr<TLSConnectionCtx> PeerContext(const std::shared_ptr<ManagedFolderKey>& key, int32_t direction) {
  auto ctx = std::make_unique<PeerTLSConnectionCtx>(nullptr, key);
  ctx->SetDirection(direction);
  ctx->SetOwnCertificate(key->GetAccessCertificate());
  ctx->SetCACertificate(key->GetRootCertificate());
  ctx->SetChainCertificates(key->GetCertificateChain());
  ctx->SetVerifyPeer(true);
  return ctx;
}

// The access list of the test folder granting access to these identities.
std::shared_ptr<FolderACL> ListGranting(const std::vector<int>& identities) {
  std::vector<std::shared_ptr<BaseACLEntry>> entries = {AuthorityEntry(TestRootCertificate())};
  for (int identity : identities) entries.push_back(AccessEntry(identity));
  return ListOf(entries);
}

const std::shared_ptr<X509VavoCertificate>& OtherFolderRoot() {
  static const std::shared_ptr<X509VavoCertificate> root = [] {
    const TestAuthorityKeys keys = TestKey(2);
    return X509VavoCertificate::CreateSelfSigned(keys.private_key, keys.public_key, TestCertificateId(0x81), 1);
  }();
  return root;
}

// Alice (identity 0) connects to Bob (identity 1). Both verify the other's
// chain against the folder's root and then against their own access list;
// the side whose list refuses the other fails verification (kind 5) and the
// other side receives the alert certificate_revoked (kind 2).
TEST(PeerTLSConnectionCtx, AccessListDecides) {
  struct Case {
    const char* name;
    std::shared_ptr<ManagedFolderKey> alice;
    std::shared_ptr<ManagedFolderKey> bob;
    TlsErrorKind alice_kind;
    TlsErrorKind bob_kind;
  };
  const std::shared_ptr<X509VavoCertificate>& root = TestRootCertificate();
  const Case cases[] = {
      {"both lists grant both", MemberKey(0, root, ListGranting({0, 1})), MemberKey(1, root, ListGranting({0, 1})),
       TlsErrorKind::kNone, TlsErrorKind::kNone},
      {"bob's list lacks alice", MemberKey(0, root, ListGranting({0, 1})), MemberKey(1, root, ListGranting({1})),
       TlsErrorKind::kCertificateRevoked, TlsErrorKind::kVerifyFailed},
      {"alice's list lacks bob", MemberKey(0, root, ListGranting({0})), MemberKey(1, root, ListGranting({0, 1})),
       TlsErrorKind::kVerifyFailed, TlsErrorKind::kCertificateRevoked},
      {"alice's key has no list", MemberKey(0, root, nullptr), MemberKey(1, root, ListGranting({0, 1})),
       TlsErrorKind::kVerifyFailed, TlsErrorKind::kCertificateRevoked},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{0}, size_t{3}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", chunk " << chunk);
      TlsContextSide alice(PeerContext(c.alice, BaseTLSConnectionCtx::kDirectionOutgoing));
      TlsContextSide bob(PeerContext(c.bob, BaseTLSConnectionCtx::kDirectionIncoming));
      ASSERT_TRUE(alice.ctx->Init());
      ASSERT_TRUE(bob.ctx->Init());
      alice.Handshake();
      Pump(alice.end, bob.end, chunk);
      EXPECT_EQ(alice.ctx->GetErrorKind(), c.alice_kind);
      EXPECT_EQ(bob.ctx->GetErrorKind(), c.bob_kind);
      const bool connected = c.alice_kind == TlsErrorKind::kNone && c.bob_kind == TlsErrorKind::kNone;
      EXPECT_EQ(bob.ctx->IsEstablished(), connected);
      EXPECT_EQ(alice.end.pipe.errors_taken, connected ? 0 : 1);
      EXPECT_EQ(bob.end.pipe.errors_taken, connected ? 0 : 1);
      if (connected) {
        ASSERT_NE(alice.ctx->GetPeerCertificate(), nullptr);
        ASSERT_NE(bob.ctx->GetPeerCertificate(), nullptr);
        EXPECT_EQ(alice.ctx->GetPeerCertificate()->GetSubjectCommonName(), TestIdentity(1)->GetId());
        EXPECT_EQ(bob.ctx->GetPeerCertificate()->GetSubjectCommonName(), TestIdentity(0)->GetId());
      }
    }
  }
}

// A chain from another folder's root does not verify: the accepting side
// fails verification and never asks its access list.
TEST(PeerTLSConnectionCtx, ChainOfAnotherRootIsRefused) {
  ScopedLogMask mask(kTlsLogCategory);
  CaptureLog log;
  // The stranger trusts the folder's root and its list, so only Bob's
  // check can refuse.
  const std::shared_ptr<ManagedFolderKey> stranger = MemberKey(0, OtherFolderRoot(), ListGranting({0, 1}));
  const std::shared_ptr<ManagedFolderKey> bob = MemberKey(1, TestRootCertificate(), ListGranting({0, 1}));
  std::unique_ptr<TLSConnectionCtx> stranger_ctx = PeerContext(stranger, BaseTLSConnectionCtx::kDirectionOutgoing);
  stranger_ctx->SetCACertificate(TestRootCertificate());
  TlsContextSide alice(std::move(stranger_ctx));
  TlsContextSide server(PeerContext(bob, BaseTLSConnectionCtx::kDirectionIncoming));
  ASSERT_TRUE(alice.ctx->Init());
  ASSERT_TRUE(server.ctx->Init());
  alice.Handshake();
  Pump(alice.end, server.end, 0);
  EXPECT_EQ(server.ctx->GetErrorKind(), TlsErrorKind::kVerifyFailed);
  EXPECT_NE(alice.ctx->GetErrorKind(), TlsErrorKind::kNone);
  EXPECT_FALSE(server.ctx->IsEstablished());
  EXPECT_FALSE(log.Contains("Checking the certificates chain"));
}

}  // namespace

}  // namespace zuza
