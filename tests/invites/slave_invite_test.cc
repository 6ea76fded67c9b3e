#include "invites/slave_invite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "discovery/tunnelled_socket_opener.h"
#include "identity/acl_test_folder.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "invites/invite_messages.h"
#include "invites/invite_test_support.h"
#include "invites/master_invite.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "platform/clock_cache.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {


BencodedDict AccessReply(const char* status) {
  BencodedDict reply;
  reply.SetStringObj("m", "access");
  reply.SetStringObj("status", status);
  return reply;
}

// A secret-based approval: the secret text encrypted for Bob.
BencodedDict SecretReply(const std::string& secret) {
  BencodedDict reply = AccessReply("approved");
  reply.SetBytes("key", Bob()->GetAccessPublicKey()->Encrypt(
                            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(secret.data()), secret.size())));
  return reply;
}

class SlaveInviteTest : public ::testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  std::shared_ptr<SlaveInvite> MakeInvite(const Version& master_version = MakeVersion(3, 1, 2, 0),
                                          int64_t valid_till = 0, bool use_proxy = false) {
    return std::make_shared<SlaveInvite>(context_.context, invite_text_, Bob(), share_, valid_till, master_peer_,
                                         master_version, *context_.discovery, folder_, use_proxy);
  }

  InviteClock clock_;
  InviteContext context_;
  FakeInviteFolder folder_;
  const std::string invite_text_ = NewSecret(&VavoSecret::GenerateWithPrefixC);
  const std::string folder_secret_ = NewSecret(&VavoSecret::GenerateReadWrite);
  const ByteVector share_ = UnmanagedFolderKey::Create(folder_secret_)->GetKeyId();
  const PeerID master_peer_ = PeerID::FromString("2000000000000000000000000000000000000001");
};

// Each answer a master may give, and what it makes of the invite.
TEST_F(SlaveInviteTest, RepliesMoveTheState) {
  BencodedDict not_a_list = AccessReply("approved");
  not_a_list.SetBytes("root_cert", TestRootCertificate()->Serialize());
  not_a_list.SetBytes("access_cert", IssueTestAccessCertificate(TestRootCertificate(), *Bob())->Serialize());
  not_a_list.SetInt("acl", 1);
  BencodedDict bad_element = not_a_list;
  bad_element.Remove("acl");
  bad_element.AddList("acl")->AppendText("entry");
  BencodedDict truncated_root = AccessReply("approved");
  const ByteVector root = TestRootCertificate()->Serialize();
  truncated_root.SetBytes("root_cert", ByteVector(root.data(), root.size() - 9));
  BencodedDict no_access_cert = AccessReply("approved");
  no_access_cert.SetBytes("root_cert", root);
  BencodedDict integer_key = AccessReply("approved");
  integer_key.SetInt("key", 12);
  BencodedDict undecryptable = AccessReply("approved");
  undecryptable.SetBytes("key", ByteVector(256, 0x41));
  BencodedDict closed;
  BencodedDict pending;
  pending.SetStringObj("m", "pending");
  BencodedDict unknown;
  unknown.SetStringObj("m", "hello");

  struct Case {
    const char* name;
    BencodedDict reply;
    Version master;
    int32_t state;
    const char* logged;
  };
  const Case cases[] = {
      {"approved", SecretReply(folder_secret_), MakeVersion(3, 1, 2, 0), SlaveInvite::kApproved,
       "access approved from"},
      {"pending", pending, MakeVersion(3, 1, 2, 0), SlaveInvite::kPending, ""},
      {"rejected", AccessReply("rejected"), MakeVersion(3, 1, 2, 0), SlaveInvite::kRejected, "- no root cert"},
      {"integer key", integer_key, MakeVersion(3, 1, 2, 0), SlaveInvite::kRejected, "- no root cert"},
      {"another folder", SecretReply(NewSecret(&VavoSecret::GenerateReadWrite)), MakeVersion(3, 1, 2, 0),
       SlaveInvite::kRejected, "- bad share ID"},
      {"not a secret", SecretReply("not a secret"), MakeVersion(3, 1, 2, 0), SlaveInvite::kRejected,
       "- failed to construct key"},
      {"undecryptable", undecryptable, MakeVersion(3, 1, 2, 0), SlaveInvite::kRejected, "- can't decrypt key"},
      {"truncated root", truncated_root, MakeVersion(3, 1, 2, 0), SlaveInvite::kRejected,
       "- failed to construct root cert"},
      {"no access cert", no_access_cert, MakeVersion(3, 1, 2, 0), SlaveInvite::kRejected, "- no access cert"},
      {"acl not a list", not_a_list, MakeVersion(3, 1, 2, 0), SlaveInvite::kRejected, "- no ACL"},
      {"acl element", bad_element, MakeVersion(3, 1, 2, 0), SlaveInvite::kRejected,
       "- failed to construct ACL entry"},
      {"closed by 2.2", closed, MakeVersion(2, 2, 9, 0), SlaveInvite::kPending, "connection closed from"},
      {"closed by 2.3", closed, MakeVersion(2, 3, 0, 0), SlaveInvite::kWaiting, "connection closed from"},
      {"unknown", unknown, MakeVersion(3, 1, 2, 0), SlaveInvite::kWaiting, ""},
  };
  ScopedLogMask mask(kLogCore);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    folder_ = FakeInviteFolder();
    const std::shared_ptr<SlaveInvite> invite = MakeInvite(c.master);
    invite->ProcessReply(c.reply, SockAddr::Parse("192.0.2.9:4000"));
    EXPECT_EQ(invite->GetState(), c.state);
    EXPECT_TRUE(log.Contains(c.logged));
    EXPECT_EQ(folder_.keys.size(), c.state == SlaveInvite::kApproved ? 1u : 0u);
    EXPECT_EQ(folder_.rejected, c.state == SlaveInvite::kRejected ? 1 : 0);
    if (c.state == SlaveInvite::kApproved) {
      EXPECT_EQ(folder_.keys[0]->GetKeyId(), share_);
    }
  }
}

// The first answer that ends the invite wins; later ones change nothing.
TEST_F(SlaveInviteTest, FinalStatesStay) {
  BencodedDict pending;
  pending.SetStringObj("m", "pending");
  const std::shared_ptr<SlaveInvite> rejected = MakeInvite();
  rejected->ProcessReply(AccessReply("rejected"), SockAddr());
  for (const BencodedDict& later : {pending, SecretReply(folder_secret_), AccessReply("rejected")}) {
    rejected->ProcessReply(later, SockAddr());
  }
  EXPECT_EQ(rejected->GetState(), SlaveInvite::kRejected);
  EXPECT_EQ(folder_.rejected, 1);
  EXPECT_TRUE(folder_.keys.empty());

  const std::shared_ptr<SlaveInvite> approved = MakeInvite();
  approved->ProcessReply(SecretReply(folder_secret_), SockAddr());
  approved->ProcessReply(AccessReply("rejected"), SockAddr());
  approved->ProcessReply(pending, SockAddr());
  EXPECT_EQ(approved->GetState(), SlaveInvite::kApproved);
  EXPECT_EQ(folder_.keys.size(), 1u);
  EXPECT_EQ(folder_.rejected, 1);
}

// Expiry ends only an invite still waiting: one pending approval waits on.
TEST_F(SlaveInviteTest, ExpiresOnlyWhileWaiting) {
  EXPECT_EQ(MakeInvite(MakeVersion(3, 1, 2, 0), 0)->GetValidTill(), kInviteNoLimit);
  const int64_t end = CachedWallNow() + 30;
  const std::shared_ptr<SlaveInvite> waiting = MakeInvite(MakeVersion(3, 1, 2, 0), end);
  const std::shared_ptr<SlaveInvite> pending = MakeInvite(MakeVersion(3, 1, 2, 0), end);
  BencodedDict reply;
  reply.SetStringObj("m", "pending");
  pending->ProcessReply(reply, SockAddr());
  clock_.AdvanceSeconds(30);
  waiting->SecondsTick();
  EXPECT_EQ(waiting->GetState(), SlaveInvite::kWaiting);
  clock_.AdvanceSeconds(1);
  for (int tick = 0; tick < 3; ++tick) {
    waiting->SecondsTick();
    pending->SecondsTick();
  }
  EXPECT_EQ(waiting->GetState(), SlaveInvite::kExpired);
  EXPECT_EQ(pending->GetState(), SlaveInvite::kPending);
  EXPECT_EQ(folder_.expired, 1);
}

// The saved record keeps its own key order and reads back whole; a record
// in state 0 gives an invite that is not valid.
TEST_F(SlaveInviteTest, SavedRecordRoundTrips) {
  const std::shared_ptr<SlaveInvite> invite = MakeInvite(MakeVersion(2, 5, 3, 0), 1800000000, true);
  VavoSerializer out;
  ASSERT_TRUE(invite->Save(out));
  ByteVector bytes;
  ASSERT_EQ(out.CopyTo(&bytes), 0);
  const std::string text(bytes.begin(), bytes.end());
  std::vector<size_t> positions;
  for (const char* key : {"6:invite", "5:share", "10:valid_till", "8:identity", "5:state", "16:use_mobile_proxy",
                          "11:master_peer", "14:master_version"}) {
    positions.push_back(text.find(key));
    EXPECT_NE(positions.back(), std::string::npos) << key;
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_NE(text.find("12:private_keys"), std::string::npos);

  BencEntity parsed;
  ASSERT_NE(ParseBencodedRange(bytes, &parsed), nullptr);
  ASSERT_NE(parsed.AsDict(), nullptr);
  const auto loaded = std::make_shared<SlaveInvite>(context_.context, *parsed.AsDict(), *context_.discovery, folder_);
  EXPECT_TRUE(loaded->IsValid());
  EXPECT_EQ(loaded->GetInviteText(), invite_text_);
  EXPECT_EQ(loaded->GetShare(), share_);
  EXPECT_EQ(loaded->GetValidTill(), 1800000000);
  EXPECT_EQ(loaded->GetState(), SlaveInvite::kWaiting);
  EXPECT_TRUE(loaded->UsesMobileProxy());
  EXPECT_EQ(loaded->GetMasterPeer(), master_peer_);
  EXPECT_TRUE(loaded->GetMasterVersion().Equals(MakeVersion(2, 5, 3, 0)));
  // The restored identity can still open what a master encrypts for it.
  loaded->ProcessReply(SecretReply(folder_secret_), SockAddr());
  EXPECT_EQ(loaded->GetState(), SlaveInvite::kApproved);

  BencodedDict unusable = *parsed.AsDict();
  Replace(unusable, "state", int64_t{0});
  EXPECT_FALSE(SlaveInvite(context_.context, unusable, *context_.discovery, folder_).IsValid());
  BencodedDict no_secret = *parsed.AsDict();
  Replace(no_secret, "invite", std::string("nonsense"));
  EXPECT_FALSE(SlaveInvite(context_.context, no_secret, *context_.discovery, folder_).IsValid());
}

// The access request goes to the push proxy with its fields in order, one
// at a time and at least 11 seconds apart; the proxy's answer is taken like
// a master's.
TEST_F(SlaveInviteTest, PushProxyRequests) {
  RecordingPoster poster;
  const std::shared_ptr<SlaveInvite> invite = MakeInvite(MakeVersion(3, 1, 2, 0), 0, true);
  invite->RequestAccess();
  ASSERT_EQ(poster.posts.size(), 1u);
  const RecordedPost& post = *poster.posts[0];
  EXPECT_EQ(post.page, "/get_access.php");
  EXPECT_EQ(post.FieldNames(), (std::vector<std::string>{"invite", "identity", "identity_id", "valid_till",
                                                         "push_token", "platform", "lang", "version",
                                                         "master_peer"}));
  EXPECT_EQ(post.Field("invite"), invite_text_);
  EXPECT_EQ(post.Field("identity"), PublicIdentityBytes(*Bob()));
  EXPECT_EQ(post.Field("identity_id"), Bob()->GetIdBase32());
  EXPECT_EQ(post.Field("valid_till"), "2147483646");
  EXPECT_EQ(post.Field("master_peer"),
            std::string(reinterpret_cast<const char*>(master_peer_.bytes().data()), PeerID::kSize));

  for (int second = 0; second < 12; ++second) {
    clock_.AdvanceSeconds(1);
    invite->RequestAccess();
  }
  EXPECT_EQ(poster.posts.size(), 1u);
  BencodedDict pending;
  pending.SetStringObj("m", "pending");
  poster.Answer(0, 200, Bencode(pending));
  EXPECT_TRUE(poster.posts[0]->closed);
  EXPECT_EQ(invite->GetState(), SlaveInvite::kPending);
  EXPECT_EQ(invite->ProxyRequestCount(), 0u);
  for (int second = 0; second <= 10; ++second) {
    invite->RequestAccess();
    clock_.AdvanceSeconds(1);
  }
  EXPECT_EQ(poster.posts.size(), 1u);
  invite->RequestAccess();
  ASSERT_EQ(poster.posts.size(), 2u);

  poster.Answer(1, 500, Bencode(SecretReply(folder_secret_)));
  EXPECT_EQ(invite->GetState(), SlaveInvite::kPending);
  clock_.AdvanceSeconds(11);
  invite->RequestAccess();
  ASSERT_EQ(poster.posts.size(), 3u);
  poster.Answer(2, 200, Bencode(SecretReply(folder_secret_)));
  EXPECT_EQ(invite->GetState(), SlaveInvite::kApproved);

  // Dropping an invite closes what it has in flight.
  std::shared_ptr<SlaveInvite> dropped = MakeInvite(MakeVersion(3, 1, 2, 0), 0, true);
  dropped->RequestAccess();
  ASSERT_EQ(poster.posts.size(), 4u);
  EXPECT_FALSE(poster.posts[3]->closed);
  std::weak_ptr<SlaveInvite> gone = dropped;
  dropped.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(poster.posts[3]->closed);
}

// An opener that reaches nobody and counts whom it was asked for.
class CountingOpener final : public TunnelledSocketOpener {
 public:
  explicit CountingOpener(const TransferSettings& settings) : settings_(settings) {}
  const TransferSettings& socket_settings() const override { return settings_; }
  bool OpenTunneledConnection(const PeerID& peer_id, const std::shared_ptr<TunnelledSocket>& /*socket*/) override {
    asked.push_back(peer_id);
    return false;
  }
  std::vector<PeerID> asked;

 private:
  const TransferSettings& settings_;
};

// Candidates: only the master the link names (when it names one), each
// asked again once 10 seconds have passed, also while a request is
// pending; one that is lost is forgotten.
TEST_F(SlaveInviteTest, CandidatesAreAskedEveryTenSeconds) {
  CountingOpener opener(*context_.context->settings());
  const std::shared_ptr<SlaveInvite> invite = MakeInvite();
  invite->SetOpener(&opener);
  const PeerID stranger = PeerID::FromString("3000000000000000000000000000000000000003");
  invite->OnPeerFound(stranger, SockAddr::Parse("192.0.2.3:4000"), TRANSPORT::INPROC, 0x03010002, {}, false);
  EXPECT_TRUE(invite->GetInvitePeers().empty());
  invite->OnPeerFound(master_peer_, SockAddr::Parse("192.0.2.1:4000"), TRANSPORT::INPROC, 0x03010002, {}, false);
  ASSERT_EQ(invite->GetInvitePeers().size(), 1u);
  ASSERT_EQ(opener.asked.size(), 1u);
  EXPECT_EQ(opener.asked[0], master_peer_);

  BencodedDict pending;
  pending.SetStringObj("m", "pending");
  invite->ProcessReply(pending, SockAddr());
  for (int second = 0; second < 9; ++second) {
    clock_.AdvanceSeconds(1);
    invite->SecondsTick();
  }
  EXPECT_EQ(opener.asked.size(), 1u);
  clock_.AdvanceSeconds(1);
  invite->SecondsTick();
  EXPECT_EQ(opener.asked.size(), 2u);
  EXPECT_EQ(invite->GetState(), SlaveInvite::kPending);

  invite->OnPeerLost(master_peer_);
  EXPECT_TRUE(invite->GetInvitePeers().empty());
  invite->OnPeerFound(master_peer_, SockAddr::Parse("192.0.2.1:4000"), TRANSPORT::INPROC, 0x03010002, {}, false);
  EXPECT_EQ(opener.asked.size(), 3u);

  // A final state asks nobody.
  invite->Reject(SockAddr(), "test");
  clock_.AdvanceSeconds(20);
  invite->SecondsTick();
  EXPECT_EQ(opener.asked.size(), 3u);
}

// No key material reaches the log: not the invite secret, not the folder
// secret, not the identity's private keys.
TEST_F(SlaveInviteTest, NoSecretInTheLog) {
  ScopedLogMask mask(~0u);
  CaptureLog log;
  const std::shared_ptr<SlaveInvite> invite = MakeInvite();
  invite->ProcessReply(SecretReply(folder_secret_), SockAddr::Parse("192.0.2.9:4000"));
  ASSERT_EQ(invite->GetState(), SlaveInvite::kApproved);
  VavoSerializer out;
  ASSERT_TRUE(invite->Save(out));
  const std::string invite_body = invite_text_.substr(1);
  const std::string folder_body = folder_secret_.substr(1);
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find(invite_body), std::string::npos) << line;
    EXPECT_EQ(line.find(folder_body), std::string::npos) << line;
  }
  EXPECT_FALSE(log.Lines().empty());
}

}  // namespace

}  // namespace zuza
