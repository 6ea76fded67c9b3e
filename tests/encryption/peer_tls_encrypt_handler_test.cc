#include "encryption/peer_tls_encrypt_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/strfmt.h"
#include "crypto/x509.h"
#include "encryption/handler_pair.h"
#include "encryption/peer_tls_hello.h"
#include "identity/acl_test_entries.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_encryption_key.h"
#include "identity/managed_folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

constexpr uint32_t kPeerTlsCategory = 0x1000;
constexpr int kAlice = 0;  // the connecting member
constexpr int kBob = 1;    // the accepting member

// A member's key of the test folder: the access certificate (with its
// private key) issued by the root, and the access list as this member has it.
std::shared_ptr<ManagedFolderKey> FolderMemberKey(int identity, std::shared_ptr<FolderACL> acl) {
  const std::shared_ptr<UserIdentity>& user = TestIdentity(identity);
  std::shared_ptr<X509VavoCertificate> access = IssueTestAccessCertificate(TestRootCertificate(), *user);
  access->SetPrivateKey(user->GetAccessPrivateKey());
  auto key = std::make_shared<ManagedFolderKey>(user, TestRootCertificate(), access);
  key->SetACL(std::move(acl));
  return key;
}

std::shared_ptr<FolderACL> AccessListFor(const std::vector<int>& identities) {
  std::vector<std::shared_ptr<BaseACLEntry>> entries = {AuthorityEntry(TestRootCertificate())};
  for (const int identity : identities) entries.push_back(AccessEntry(identity));
  return ListOf(entries);
}

PeerID BobsDevice() { return PeerID::FromBytes(ByteVector(20, 0x42)); }

// Handlers as the factories make them.
std::unique_ptr<PeerTLSEncryptHandler> PeerConnecting(std::shared_ptr<FolderKey> key) {
  auto handler = std::make_unique<PeerTLSEncryptHandler>(std::move(key), BobsDevice());
  handler->SetRole(EncryptHandler::kRoleClient);
  return handler;
}

std::unique_ptr<PeerTLSEncryptHandler> PeerAccepting() {
  auto handler = std::make_unique<PeerTLSEncryptHandler>();
  handler->SetRole(EncryptHandler::kRoleServer);
  return handler;
}

std::string PeerHex(const ByteVector& bytes) { return bytes.ToString(); }

std::string PeerLine(const char* format, const void* handler) { return FormatString(format, handler); }

// Alice and Bob, both granted, Bob's folder registered.
class PeerTLSFolderTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManagedFolderKey> alice_ = FolderMemberKey(kAlice, AccessListFor({kAlice, kBob}));
  std::shared_ptr<ManagedFolderKey> bob_ = FolderMemberKey(kBob, AccessListFor({kAlice, kBob}));
  ScopedLogMask mask_{kPeerTlsCategory};
  CaptureLog log_;
};

TEST_F(PeerTLSFolderTest, StreamStartsWithTheHelloThenTheClientHello) {
  std::unique_ptr<PeerTLSEncryptHandler> client = PeerConnecting(alice_);
  EXPECT_STREQ(client->GetProtocolName(), "TLS");
  EXPECT_EQ(client->GetKeyKind(), 0);
  RecordingReturnPipe pipe;
  EXPECT_FALSE(client->Handshake(pipe));
  EXPECT_TRUE(client->IsHelloDone());

  const ByteVector& id = alice_->GetKeyId();
  ASSERT_EQ(id.size(), 32u);
  std::string dictionary = "d5:share32:" + std::string(id.begin(), id.end()) + "e";
  ByteVector expected{0, 0, 0, static_cast<uint8_t>(dictionary.size())};
  expected.Append(dictionary.data(), dictionary.size());
  ASSERT_EQ(expected.size(), 48u);
  // The hello leaves in one piece, the ClientHello (a handshake record) right
  // behind it.
  ASSERT_GE(pipe.send_calls.size(), 2u);
  EXPECT_EQ(pipe.send_calls[0], expected.size());
  ASSERT_GT(pipe.to_peer.size(), expected.size() + 5);
  EXPECT_EQ(ByteVector(pipe.to_peer.begin(), pipe.to_peer.begin() + 48), expected);
  EXPECT_EQ(pipe.to_peer[48], 0x16);
  EXPECT_EQ(pipe.to_peer[49], 0x03);
  EXPECT_EQ(IsPeerTlsHello(pipe.to_peer), PeerTlsHelloCheck::kHello);
  EXPECT_TRUE(log_.Contains(PeerLine("PeerTLSEH[%p]: created outgoing", client.get())));
  EXPECT_TRUE(log_.Contains(PeerLine("PeerTLSEH[%p]: hello packet { share:", client.get()) + PeerHex(id) +
                            " } has been sent"));

  // A second step sends no second hello.
  const size_t sends = pipe.send_calls.size();
  EXPECT_FALSE(client->Handshake(pipe));
  EXPECT_EQ(pipe.send_calls.size(), sends);
}

TEST_F(PeerTLSFolderTest, ConnectsHoweverTheFirstBytesAreSplit) {
  struct Case {
    const char* name;
    size_t first_delivery;  // bytes of the first Decrypt call; 0: as the pump carries them
    size_t chunk;           // the pump's pieces afterwards; 0: all that waits
  };
  const Case cases[] = {
      {"all at once", 0, 0},
      {"single bytes throughout", 0, 1},
      {"the hello alone first", 48, 0},
      {"part of the length first", 3, 0},
      {"the hello but its last byte first", 47, 0},
      {"the hello and part of the ClientHello", 60, 0},
      {"odd pieces", 0, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegisteredShare share(bob_);
    std::unique_ptr<PeerTLSEncryptHandler> client = PeerConnecting(alice_);
    std::unique_ptr<PeerTLSEncryptHandler> server = PeerAccepting();
    EXPECT_TRUE(log_.Contains(PeerLine("PeerTLSEH[%p]: created incoming", server.get())));
    HandlerPair pair(*client, *server, c.chunk);
    EXPECT_FALSE(client->Handshake(pair.client.pipe()));
    if (c.first_delivery != 0) {
      const ByteVector sent = pair.client.pipe().TakeToPeer();
      uint64_t delivered = 7;
      EXPECT_FALSE(server->Decrypt(std::span<const uint8_t>(sent).first(c.first_delivery), delivered,
                                   pair.server.pipe()));
      EXPECT_EQ(delivered, 0u);
      EXPECT_EQ(server->GetError().code, VAVO_ERROR::SE_NO_ERROR);
      EXPECT_EQ(server->IsHelloDone(), c.first_delivery >= 48);
      pair.client.pipe().to_peer.Append(sent.data() + c.first_delivery, sent.size() - c.first_delivery);
    }
    pair.Pump();

    ASSERT_TRUE(client->Handshake(pair.client.pipe()));
    ASSERT_TRUE(server->Handshake(pair.server.pipe()));
    EXPECT_EQ(client->GetError().code, VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(server->GetError().code, VAVO_ERROR::SE_NO_ERROR);
    // The accepting side now holds the folder the hello named.
    EXPECT_EQ(server->GetEncryptionKey()->GetFolderKey(), bob_);
    EXPECT_TRUE(log_.Contains(PeerLine("PeerTLSEH[%p]: received hello packet - { share: ", server.get()) +
                              PeerHex(bob_->GetKeyId()) + " }"));
    // Each side saw the other's access certificate.
    ASSERT_NE(client->GetPeerCertificate(), nullptr);
    ASSERT_NE(server->GetPeerCertificate(), nullptr);
    EXPECT_EQ(client->GetPeerCertificate()->GetSubjectCommonName(), TestIdentity(kBob)->GetId());
    EXPECT_EQ(server->GetPeerCertificate()->GetSubjectCommonName(), TestIdentity(kAlice)->GetId());
    EXPECT_TRUE(log_.Contains(
        PeerLine("PeerTLSEH[%p]: TLS connection has been established with a peer \"", client.get()) +
        PeerHex(BobsDevice().ToByteVector()) + "\", UserID: \"" + PeerHex(TestIdentity(kBob)->GetId()) + "\""));
    EXPECT_TRUE(log_.Contains(
        PeerLine("PeerTLSEH[%p]: TLS connection has been established with a peer \"", server.get()) +
        std::string(40, '0') + "\", UserID: \"" + PeerHex(TestIdentity(kAlice)->GetId()) + "\""));

    pair.ClientWrites("from alice");
    pair.ServerWrites("from bob");
    EXPECT_EQ(pair.server.PlainText(), "from alice");
    EXPECT_EQ(pair.client.PlainText(), "from bob");
    EXPECT_EQ(pair.client.pipe().errors_taken + pair.server.pipe().errors_taken, 0);
  }
}

TEST_F(PeerTLSFolderTest, WritesBeforeTheHandshakeArriveAfterItInOrder) {
  RegisteredShare share(bob_);
  std::unique_ptr<PeerTLSEncryptHandler> client = PeerConnecting(alice_);
  std::unique_ptr<PeerTLSEncryptHandler> server = PeerAccepting();
  HandlerPair pair(*client, *server, 100);
  // A write before the first handshake step sends the hello itself.
  client->Encrypt(TextBytes("one,"), pair.client.pipe());
  EXPECT_TRUE(client->IsHelloDone());
  client->Encrypt(TextBytes("two,"), pair.client.pipe());
  // The accepting side, too, may be written to before its context exists.
  server->Encrypt(TextBytes("early,"), pair.server.pipe());
  EXPECT_TRUE(pair.server.pipe().to_peer.empty());
  client->Encrypt(TextBytes("three"), pair.client.pipe());
  pair.Pump();
  ASSERT_TRUE(client->Handshake(pair.client.pipe()));
  server->Encrypt(TextBytes("late"), pair.server.pipe());
  pair.Pump();
  EXPECT_EQ(pair.server.PlainText(), "one,two,three");
  EXPECT_EQ(pair.client.PlainText(), "early,late");
}

TEST_F(PeerTLSFolderTest, AccessListRefusalEndsBothSides) {
  struct Case {
    const char* name;
    std::vector<int> alice_grants;
    std::vector<int> bob_grants;
    VAVO_ERROR alice_code;
    VAVO_ERROR bob_code;
  };
  const Case cases[] = {
      {"bob's list lacks alice", {kAlice, kBob}, {kBob}, VAVO_ERROR::SE_ENC_FORBIDDEN_BY_REMOTE,
       VAVO_ERROR::SE_ENC_PEER_VERIFY_ERROR},
      {"alice's list lacks bob", {kAlice}, {kAlice, kBob}, VAVO_ERROR::SE_ENC_PEER_VERIFY_ERROR,
       VAVO_ERROR::SE_ENC_FORBIDDEN_BY_REMOTE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<ManagedFolderKey> alice = FolderMemberKey(kAlice, AccessListFor(c.alice_grants));
    const std::shared_ptr<ManagedFolderKey> bob = FolderMemberKey(kBob, AccessListFor(c.bob_grants));
    RegisteredShare share(bob);
    std::unique_ptr<PeerTLSEncryptHandler> client = PeerConnecting(alice);
    std::unique_ptr<PeerTLSEncryptHandler> server = PeerAccepting();
    HandlerPair pair(*client, *server);
    client->Encrypt(TextBytes("never delivered"), pair.client.pipe());
    pair.Pump();
    EXPECT_FALSE(client->Handshake(pair.client.pipe()));
    EXPECT_FALSE(server->Handshake(pair.server.pipe()));
    const DataPipeError alice_error = client->GetError();
    const DataPipeError bob_error = server->GetError();
    EXPECT_EQ(alice_error.code, c.alice_code);
    EXPECT_EQ(bob_error.code, c.bob_code);
    EXPECT_EQ(alice_error.context, "BaseTLSEncryptHandler");
    EXPECT_FALSE(bob_error.message.empty());
    EXPECT_EQ(pair.client.pipe().errors_taken, 1);
    EXPECT_EQ(pair.server.pipe().errors_taken, 1);
    EXPECT_TRUE(pair.server.pipe().plain.empty());
    // The error stays; a write after the failure goes nowhere.
    const size_t sends = pair.client.pipe().send_calls.size();
    client->Encrypt(TextBytes("after"), pair.client.pipe());
    EXPECT_EQ(pair.client.pipe().send_calls.size(), sends);
    EXPECT_EQ(client->GetError().code, c.alice_code);
  }
}

ByteVector PeerHelloWithLength(uint32_t length, std::string_view body) {
  ByteVector bytes{static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                   static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  bytes.Append(body.data(), body.size());
  return bytes;
}

TEST_F(PeerTLSFolderTest, HellosThatNameNoUsableFolderAreRefused) {
  const std::shared_ptr<FolderKey> secret_folder =
      UnmanagedFolderKey::Create(VavoSecret::GenerateReadWrite().value_or(""));
  ASSERT_NE(secret_folder, nullptr);
  RegisteredShare secret_share(secret_folder);
  const ByteVector unknown_id(32, 0x77);
  struct Case {
    const char* name;
    ByteVector bytes;
    const char* not_found;  // the share the failure line names, or null
  };
  const std::string padding(40, 'x');
  const Case cases[] = {
      {"an unknown share", MakePeerTlsHello(unknown_id), "77777777"},
      {"a folder shared by a secret", MakePeerTlsHello(secret_folder->GetKeyId()), "share"},
      {"an HTTP request", PeerHelloWithLength(0x47455420, "/ HTTP/1.1\r\nHost: x\r\n\r\n" + padding), nullptr},
      {"declared longer than allowed", PeerHelloWithLength(1025, "d5:share" + padding), nullptr},
      {"no dictionary after the start", PeerHelloWithLength(44, "d5:share3:abcX" + padding.substr(0, 30)), nullptr},
      {"a length that ends inside the start", PeerHelloWithLength(8, "d5:share" + padding), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    std::unique_ptr<PeerTLSEncryptHandler> server = PeerAccepting();
    RecordingReturnPipe pipe;
    uint64_t delivered = 3;
    EXPECT_FALSE(server->Decrypt(c.bytes, delivered, pipe));
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(server->GetError().code, VAVO_ERROR::SE_ENC_NEGOTIATION_ERROR);
    EXPECT_EQ(pipe.errors_taken, 1);
    EXPECT_TRUE(pipe.to_peer.empty());
    EXPECT_TRUE(log_.Contains(PeerLine("PeerTLSEH[%p]: bad hello packet received", server.get())));
    if (c.not_found) {
      EXPECT_TRUE(log_.Contains(PeerLine("PeerTLSEH[%p]: failed to find share \"", server.get())));
    }
    // Later bytes change nothing.
    EXPECT_FALSE(server->Decrypt(c.bytes, delivered, pipe));
    EXPECT_EQ(pipe.errors_taken, 1);
    EXPECT_EQ(server->GetError().code, VAVO_ERROR::SE_ENC_NEGOTIATION_ERROR);
  }
  // The unknown share is named as the hello gave it.
  std::unique_ptr<PeerTLSEncryptHandler> server = PeerAccepting();
  RecordingReturnPipe pipe;
  uint64_t delivered = 0;
  server->Decrypt(MakePeerTlsHello(unknown_id), delivered, pipe);
  EXPECT_TRUE(log_.Contains(PeerLine("PeerTLSEH[%p]: failed to find share \"", server.get()) + PeerHex(unknown_id) + "\""));
}

TEST_F(PeerTLSFolderTest, ContextThatCannotBeSetUpFailsTheFirstCall) {
  // An access certificate without its private key cannot be presented.
  const std::shared_ptr<UserIdentity>& user = TestIdentity(kAlice);
  auto keyless = std::make_shared<ManagedFolderKey>(user, TestRootCertificate(),
                                                    IssueTestAccessCertificate(TestRootCertificate(), *user));
  std::unique_ptr<PeerTLSEncryptHandler> client = PeerConnecting(keyless);
  RecordingReturnPipe pipe;
  EXPECT_FALSE(client->Handshake(pipe));
  EXPECT_EQ(client->GetError().code, VAVO_ERROR::SE_ENC_UNKNOWN_ERROR);
  EXPECT_EQ(pipe.errors_taken, 1);
  EXPECT_FALSE(client->Handshake(pipe));
  EXPECT_EQ(pipe.errors_taken, 1);
  EXPECT_EQ(client->GetError().code, VAVO_ERROR::SE_ENC_UNKNOWN_ERROR);
}

TEST(PeerTlsHello, IsPeerTlsHelloNeedsFortyEightBytes) {
  const ByteVector hello = MakePeerTlsHello(ByteVector(32, 1));
  ASSERT_EQ(hello.size(), 48u);
  ByteVector other = hello;
  other[5] = '6';
  struct Case {
    const char* name;
    std::span<const uint8_t> bytes;
    PeerTlsHelloCheck check;
  };
  const Case cases[] = {
      {"whole", hello, PeerTlsHelloCheck::kHello},
      {"one short", std::span<const uint8_t>(hello).first(47), PeerTlsHelloCheck::kUndecided},
      {"another start", other, PeerTlsHelloCheck::kNotHello},
      {"nothing", {}, PeerTlsHelloCheck::kUndecided},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPeerTlsHello(c.bytes), c.check);
  }
}

TEST(PeerTlsHello, ReaderTakesOnlyTheHelloAcrossDeliveries) {
  const ByteVector id(20, 0xAB);
  ByteVector stream = MakePeerTlsHello(id);
  ASSERT_EQ(stream.size(), 36u);
  const std::string tls = "TLS bytes";
  stream.Append(tls.data(), tls.size());
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    SCOPED_TRACE(piece);
    PeerTlsHelloReader reader;
    std::string rest;
    for (size_t offset = 0; offset < stream.size(); offset += piece) {
      const auto bytes = std::span<const uint8_t>(stream).subspan(offset, std::min(piece, stream.size() - offset));
      size_t consumed = 0;
      const PeerTlsHelloReader::State state = reader.Feed(bytes, consumed);
      ASSERT_NE(state, PeerTlsHelloReader::State::kBad);
      rest.append(bytes.begin() + static_cast<ptrdiff_t>(consumed), bytes.end());
    }
    ASSERT_EQ(reader.state(), PeerTlsHelloReader::State::kComplete);
    EXPECT_EQ(reader.share_id(), id);
    EXPECT_TRUE(reader.trailing().empty());
    EXPECT_EQ(rest, tls);
  }
}

TEST(PeerTlsHello, ReaderRefusesAsSoonAsTheBytesShowIt) {
  struct Case {
    const char* name;
    ByteVector bytes;
    size_t bad_after;  // the byte count at which it is refused; 0: never
  };
  const Case cases[] = {
      {"a wrong first letter", PeerHelloWithLength(20, "x5:share"), 5},
      {"a wrong last letter", PeerHelloWithLength(20, "d5:sharf"), 12},
      {"declared too long", PeerHelloWithLength(1025, "d5:share"), 12},
      {"declared shorter than its start", PeerHelloWithLength(7, "d5:share"), 12},
      {"the longest allowed", PeerHelloWithLength(1024, "d5:share"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerTlsHelloReader reader;
    size_t fed = 0;
    for (; fed < c.bytes.size() && reader.state() != PeerTlsHelloReader::State::kBad; ++fed) {
      size_t consumed = 0;
      reader.Feed(std::span<const uint8_t>(c.bytes).subspan(fed, 1), consumed);
      EXPECT_EQ(consumed, 1u);
    }
    if (c.bad_after == 0) {
      EXPECT_EQ(reader.state(), PeerTlsHelloReader::State::kIncomplete);
    } else {
      EXPECT_EQ(reader.state(), PeerTlsHelloReader::State::kBad);
      EXPECT_EQ(fed, c.bad_after);
    }
  }
}

TEST(PeerTlsHello, BytesAfterAShorterDictionaryBelongToTls) {
  // Declared 30 bytes, the dictionary takes 26: four go on to TLS, ahead of
  // what follows the declared length.
  const std::string dictionary = "d5:share15:fifteen bytes..e";
  ASSERT_EQ(dictionary.size(), 27u);
  const ByteVector bytes = PeerHelloWithLength(31, dictionary + "ABCD" + "EF");
  PeerTlsHelloReader reader;
  size_t consumed = 0;
  EXPECT_EQ(reader.Feed(bytes, consumed), PeerTlsHelloReader::State::kComplete);
  EXPECT_EQ(consumed, 35u);
  EXPECT_EQ(PeerHex(reader.share_id()), PeerHex(ByteVector("fifteen bytes..", 15)));
  EXPECT_EQ(std::string(reader.trailing().begin(), reader.trailing().end()), "ABCD");
  // Nothing more is taken once complete.
  EXPECT_EQ(reader.Feed(bytes, consumed), PeerTlsHelloReader::State::kComplete);
  EXPECT_EQ(consumed, 0u);
}

}  // namespace

}  // namespace zuza
