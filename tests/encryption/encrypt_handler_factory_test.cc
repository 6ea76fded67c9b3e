#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/run_context.h"
#include "encryption/encrypt_handler.h"
#include "encryption/peer_tls_encrypt_handler.h"
#include "encryption/peer_tls_hello.h"
#include "encryption/psk_encrypt_handler.h"
#include "encryption/vavo_encrypt_handler.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_encryption_key.h"
#include "identity/managed_folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

constexpr char kDefaultCiphers[] = "VAVO-SRP;DHE-PSK-AES128-GCM-SHA256;DHE-PSK-AES256-GCM-SHA384";
constexpr char kNoSrpCiphers[] = "DHE-PSK-AES128-GCM-SHA256;DHE-PSK-AES256-GCM-SHA384";

enum class Chosen { kNone, kPeerTls, kSrp, kPsk };

const char* ChosenName(Chosen chosen) {
  switch (chosen) {
    case Chosen::kNone: return "none";
    case Chosen::kPeerTls: return "PeerTLS";
    case Chosen::kSrp: return "SRP";
    case Chosen::kPsk: return "PSK";
  }
  return "?";
}

Chosen KindOf(const EncryptHandler* handler) {
  if (!handler) return Chosen::kNone;
  if (dynamic_cast<const PeerTLSEncryptHandler*>(handler)) return Chosen::kPeerTls;
  if (dynamic_cast<const VavoEncryptHandler*>(handler)) return Chosen::kSrp;
  if (dynamic_cast<const PSKEncryptHandler*>(handler)) return Chosen::kPsk;
  return Chosen::kNone;
}

std::shared_ptr<RunContext> ContextWithCiphers(const std::string& ciphers) {
  std::shared_ptr<RunContext> context = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  EXPECT_TRUE(context->settings()->SetByIndex<std::string>(kTunnelCiphers, ciphers));
  return context;
}

PeerID PeerWithFirstByte(uint8_t first) {
  uint8_t bytes[20];
  std::memset(bytes, 0x33, sizeof bytes);
  bytes[0] = first;
  return PeerID::FromBytes(bytes);
}

ByteVector Bytes(const std::string& text) { return ByteVector(text.data(), text.size()); }

// A peer-TLS hello naming a 20-byte share, padded with what follows it.
ByteVector PeerTlsHelloOf(size_t total) {
  ByteVector share(20, 0xA5);
  ByteVector bytes = MakePeerTlsHello(share);
  bytes.resize(total, 0x16);
  return bytes;
}

ByteVector SrpHelloOf(const std::string& magic, size_t total) {
  ByteVector bytes = Bytes(magic);
  bytes.push_back(0);
  bytes.resize(total, 'x');
  return bytes;
}

TEST(EncryptHandlerFactory, DefaultCipherSettingAllowsSrp) {
  std::shared_ptr<RunContext> context = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  EXPECT_EQ(context->settings()->Get<std::string>(kTunnelCiphers), kDefaultCiphers);
}

TEST(EncryptHandlerFactory, IncomingHandlerFollowsTheFirstBytes) {
  struct Case {
    const char* name;
    const char* ciphers;
    ByteVector bytes;
    Chosen expected;
  };
  const std::vector<Case> cases = {
      {"peer-TLS hello of 48 bytes", kDefaultCiphers, PeerTlsHelloOf(48), Chosen::kPeerTls},
      {"peer-TLS hello without SRP allowed", kNoSrpCiphers, PeerTlsHelloOf(60), Chosen::kPeerTls},
      {"peer-TLS hello not yet 48 bytes", kDefaultCiphers, PeerTlsHelloOf(47), Chosen::kNone},
      {"SRP hello of 68 bytes", kDefaultCiphers, SrpHelloOf("DRUMO", 68), Chosen::kSrp},
      {"SRP magic alone", kDefaultCiphers, Bytes("DRUMO"), Chosen::kSrp},
      {"received packet magic", kDefaultCiphers, SrpHelloOf("VELKA", 10), Chosen::kSrp},
      {"3 bytes of an SRP hello", kDefaultCiphers, Bytes("DRU"), Chosen::kNone},
      {"4 bytes of anything", kDefaultCiphers, Bytes("\x16\x03\x01\x02"), Chosen::kNone},
      {"5 foreign bytes, fewer than 48", kDefaultCiphers, Bytes("\x16\x03\x01\x02\x00"), Chosen::kNone},
      {"47 foreign bytes", kDefaultCiphers, ByteVector(47, 0x16), Chosen::kNone},
      {"48 foreign bytes", kDefaultCiphers, ByteVector(48, 0x16), Chosen::kPsk},
      {"49 foreign bytes", kDefaultCiphers, ByteVector(49, 0x16), Chosen::kPsk},
      {"SRP hello of 48 bytes without SRP allowed", kNoSrpCiphers, SrpHelloOf("DRUMO", 48), Chosen::kPsk},
      {"SRP hello of 47 bytes without SRP allowed", kNoSrpCiphers, SrpHelloOf("DRUMO", 47), Chosen::kNone},
      {"4 bytes without SRP allowed", kNoSrpCiphers, Bytes("abcd"), Chosen::kNone},
      {"nothing yet", kDefaultCiphers, ByteVector(), Chosen::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<RunContext> context = ContextWithCiphers(c.ciphers);
    bool decided = true;  // must be overwritten
    std::unique_ptr<EncryptHandler> handler = EncryptHandler::CreateIncoming(context, c.bytes, decided);
    EXPECT_EQ(ChosenName(KindOf(handler.get())), std::string(ChosenName(c.expected)));
    EXPECT_EQ(decided, c.expected != Chosen::kNone);
    if (handler) {
      EXPECT_EQ(handler->GetRole(), EncryptHandler::kRoleServer);
    }
  }
}

TEST(EncryptHandlerFactory, IncomingBytesDecideOnceEnoughHaveCome) {
  // The caller asks again with all bytes so far: an SRP hello split after 3
  // bytes is decided by the second piece.
  std::shared_ptr<RunContext> context = ContextWithCiphers(kDefaultCiphers);
  const ByteVector hello = SrpHelloOf("DRUMO", 68);
  bool decided = true;
  EXPECT_EQ(EncryptHandler::CreateIncoming(context, std::span<const uint8_t>(hello.data(), 3), decided), nullptr);
  EXPECT_FALSE(decided);
  std::unique_ptr<EncryptHandler> handler = EncryptHandler::CreateIncoming(context, hello, decided);
  EXPECT_TRUE(decided);
  EXPECT_EQ(KindOf(handler.get()), Chosen::kSrp);
  EXPECT_STREQ(handler->GetProtocolName(), "SRP");
}

class OutgoingFactoryTest : public testing::Test {
 protected:
  static std::shared_ptr<FolderKey> SecretKey(const std::optional<std::string>& text) {
    return text ? UnmanagedFolderKey::Create(*text) : nullptr;
  }
  static std::shared_ptr<FolderKey> ManagedKey() {
    const std::shared_ptr<UserIdentity>& user = TestIdentity(0);
    return std::make_shared<ManagedFolderKey>(user, TestRootCertificate(),
                                              IssueTestAccessCertificate(TestRootCertificate(), *user));
  }

  std::shared_ptr<FolderKey> v2_ = SecretKey(VavoSecret::GenerateReadWrite());
  std::shared_ptr<FolderKey> v3_ = SecretKey(VavoSecret::GenerateWithPrefixD());
  std::shared_ptr<FolderKey> v4_ = SecretKey(VavoSecret::GenerateWithPrefixG());
  std::shared_ptr<FolderKey> managed_ = ManagedKey();
};

TEST_F(OutgoingFactoryTest, HandlerFollowsKeyPeerVersionAndCiphers) {
  ASSERT_TRUE(v2_ && v3_ && v4_ && managed_);
  struct Case {
    const char* name;
    std::shared_ptr<FolderKey> key;
    uint8_t peer_first_byte;
    const char* ciphers;
    Chosen expected;
  };
  const std::vector<Case> cases = {
      {"v2 secret, peer version 2", v2_, 0x20, kDefaultCiphers, Chosen::kPsk},
      {"v2 secret, peer version 1", v2_, 0x10, kDefaultCiphers, Chosen::kSrp},
      {"v2 secret, peer version 0", v2_, 0x00, kDefaultCiphers, Chosen::kSrp},
      {"v2 secret, peer version 1 (low bits set)", v2_, 0x1F, kDefaultCiphers, Chosen::kSrp},
      {"v4 secret, peer version 2", v4_, 0x20, kDefaultCiphers, Chosen::kPsk},
      {"v3 secret, peer version 2", v3_, 0x20, kDefaultCiphers, Chosen::kSrp},
      {"v3 secret, peer version 15", v3_, 0xF0, kDefaultCiphers, Chosen::kSrp},
      {"v3 secret, peer version 0", v3_, 0x00, kDefaultCiphers, Chosen::kSrp},
      {"v2 secret, peer version 0, no SRP", v2_, 0x00, kNoSrpCiphers, Chosen::kPsk},
      {"v3 secret, peer version 2, no SRP", v3_, 0x20, kNoSrpCiphers, Chosen::kPsk},
      {"managed key, peer version 2", managed_, 0x20, kDefaultCiphers, Chosen::kPeerTls},
      {"managed key, peer version 0", managed_, 0x00, kDefaultCiphers, Chosen::kPeerTls},
      {"managed key, no SRP", managed_, 0x00, kNoSrpCiphers, Chosen::kPeerTls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<RunContext> context = ContextWithCiphers(c.ciphers);
    const PeerID peer = PeerWithFirstByte(c.peer_first_byte);
    std::unique_ptr<EncryptHandler> handler =
        EncryptHandler::CreateOutgoing(context, c.key, peer, true, EncryptHandler::kRoleClient);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(ChosenName(KindOf(handler.get())), std::string(ChosenName(c.expected)));
    EXPECT_EQ(handler->GetRole(), EncryptHandler::kRoleClient);
    if (c.expected != Chosen::kPeerTls) {
      // The secret-based handlers get the folder's key of kind 0 and the peer.
      EXPECT_EQ(handler->GetEncryptionKey()->GetFolderKey(), c.key);
      EXPECT_EQ(handler->GetPeerId(), peer);
    }
  }
}

TEST_F(OutgoingFactoryTest, RoleAndDataFlagReachTheHandler) {
  std::shared_ptr<RunContext> context = ContextWithCiphers(kDefaultCiphers);
  for (const bool encrypt_data : {true, false}) {
    std::unique_ptr<EncryptHandler> handler =
        EncryptHandler::CreateOutgoing(context, v2_, PeerWithFirstByte(0x10), encrypt_data, EncryptHandler::kRoleServer);
    auto* srp = dynamic_cast<VavoEncryptHandler*>(handler.get());
    ASSERT_NE(srp, nullptr);
    EXPECT_TRUE(srp->IsConnectingSide());
    EXPECT_EQ(srp->EncryptsData(), encrypt_data);
    EXPECT_EQ(handler->GetRole(), EncryptHandler::kRoleServer);
  }
}

TEST_F(OutgoingFactoryTest, NoFolderKeyGivesNoHandler) {
  CaptureLog log;
  std::shared_ptr<RunContext> context = ContextWithCiphers(kDefaultCiphers);
  EXPECT_EQ(EncryptHandler::CreateOutgoing(context, nullptr, PeerWithFirstByte(0x20), true, 0), nullptr);
  EXPECT_TRUE(log.Contains("assert failed net/EncryptHandler:"));
}

}  // namespace

}  // namespace zuza
