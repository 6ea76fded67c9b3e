#include "invites/master_invite.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "identity/acl_test_folder.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "invites/invite_messages.h"
#include "invites/invite_test_support.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {


class MasterInviteTest : public ::testing::Test {
 protected:
  MasterInviteTest() { folder_.key = UnmanagedFolderKey::Create(NewSecret(&VavoSecret::GenerateReadWrite)); }

  std::shared_ptr<MasterInvite> MakeInvite(int64_t lifetime, int32_t approve_count, bool use_proxy = true) {
    return std::make_shared<MasterInvite>(context_.context, invite_text_, lifetime, 3, approve_count, 0,
                                          *context_.discovery, folder_, use_proxy);
  }
  std::shared_ptr<MasterInvite> Load(const BencodedDict& saved) {
    return std::make_shared<MasterInvite>(context_.context, saved, *context_.discovery, folder_);
  }

  InviteClock clock_;
  InviteContext context_;
  FakeAccessRequests requests_;
  FakeInviteFolder folder_;
  const std::string invite_text_ = NewSecret(&VavoSecret::GenerateWithPrefixC);
};

// Lifetime 0 is no limit and a use limit of 0 is unlimited; both survive a
// save. A record without a usable secret is not valid and counts as
// expired.
TEST_F(MasterInviteTest, CreationAndSavedForm) {
  const std::shared_ptr<MasterInvite> open = MakeInvite(0, 0);
  EXPECT_TRUE(open->IsValid());
  EXPECT_EQ(open->GetValidTill(), kInviteNoLimit);
  EXPECT_EQ(open->GetApproveCount(), -1);
  const std::shared_ptr<MasterInvite> limited = MakeInvite(3600, 5, false);
  EXPECT_EQ(limited->GetValidTill(), CachedWallNow() + 3600);

  for (const auto& invite : {open, limited}) {
    BencodedDict saved;
    invite->Save(saved);
    EXPECT_EQ(saved.GetString("invite"), invite_text_);
    const std::shared_ptr<MasterInvite> loaded = Load(saved);
    EXPECT_TRUE(loaded->IsValid());
    EXPECT_EQ(loaded->GetInviteText(), invite_text_);
    EXPECT_EQ(loaded->GetValidTill(), invite->GetValidTill());
    EXPECT_EQ(loaded->GetApproveCount(), invite->GetApproveCount());
    EXPECT_EQ(loaded->GetAccessPermissions(), 3);
    EXPECT_EQ(loaded->GetAskForApproval(), 0);
    EXPECT_EQ(loaded->UsesMobileProxy(), invite->UsesMobileProxy());
    EXPECT_FALSE(loaded->IsExpired());
  }

  BencodedDict broken;
  open->Save(broken);
  Replace(broken, "invite", std::string("not a secret"));
  const std::shared_ptr<MasterInvite> unusable = Load(broken);
  EXPECT_FALSE(unusable->IsValid());
  EXPECT_TRUE(unusable->IsExpired());
}

// The proxy is polled at most once at a time, at least 11 seconds apart;
// after a restart the first poll comes about 6 seconds on.
TEST_F(MasterInviteTest, PushProxyPolls) {
  RecordingPoster poster;
  const std::shared_ptr<MasterInvite> invite = MakeInvite(0, 0);
  invite->SecondsTick();
  ASSERT_EQ(poster.posts.size(), 1u);
  EXPECT_EQ(poster.posts[0]->page, "/get_pending_requests.php");
  EXPECT_EQ(poster.posts[0]->FieldNames(),
            (std::vector<std::string>{"invite", "valid_till", "push_token", "platform", "lang", "version"}));
  EXPECT_EQ(poster.posts[0]->Field("valid_till"), "2147483646");
  EXPECT_EQ(poster.posts[0]->Field("platform"), "linux");
  for (int second = 0; second < 15; ++second) {
    clock_.AdvanceSeconds(1);
    invite->SecondsTick();
  }
  EXPECT_EQ(poster.posts.size(), 1u);
  poster.Answer(0, 404, "");
  EXPECT_TRUE(poster.posts[0]->closed);
  invite->SecondsTick();
  EXPECT_EQ(poster.posts.size(), 2u);
  poster.Answer(1, 200, "le");
  for (int second = 0; second <= 10; ++second) {
    invite->SecondsTick();
    clock_.AdvanceSeconds(1);
  }
  EXPECT_EQ(poster.posts.size(), 2u);
  invite->SecondsTick();
  EXPECT_EQ(poster.posts.size(), 3u);

  // A pool that makes no connection: nothing in flight, asked again next tick.
  poster.Answer(2, 200, "le");
  clock_.AdvanceSeconds(11);
  poster.enabled = false;
  invite->SecondsTick();
  EXPECT_EQ(invite->ProxyRequestCount(), 0u);
  poster.enabled = true;
  invite->SecondsTick();
  EXPECT_EQ(poster.posts.size(), 4u);

  BencodedDict saved;
  invite->Save(saved);
  const std::shared_ptr<MasterInvite> restarted = Load(saved);
  int seconds = 0;
  for (; seconds < 20 && poster.posts.size() == 4u; ++seconds) {
    restarted->SecondsTick();
    clock_.AdvanceSeconds(1);
  }
  EXPECT_EQ(seconds, 7);
  EXPECT_EQ(MakeInvite(0, 0, false)->ProxyRequestCount(), 0u);
}

// A poll's answer is a list of requests; each is decided as a peer's would
// be and its answer posted back. Other answers are dropped.
TEST_F(MasterInviteTest, PushProxyRequestsAreAnswered) {
  RecordingPoster poster;
  const std::shared_ptr<MasterInvite> invite = MakeInvite(0, 0);
  for (const char* dropped : {"", "d1:ai1ee", "i5e", "l", "x"}) invite->ProcessHttpResponse(200, dropped);
  BencodedList list;
  list.AppendText("not a request");
  *list.AddDict() = MakeAccessRequestMessage(Bob().get());
  list.AddDict()->SetStringObj("m", "get_access");
  *list.AddDict() = MakeAccessRequestMessage(Carol().get());
  std::string body;
  BencodeWrite(body, BencView(list));
  invite->ProcessHttpResponse(500, body);
  EXPECT_TRUE(poster.posts.empty());
  invite->ProcessHttpResponse(200, body);
  ASSERT_EQ(poster.posts.size(), 2u);
  EXPECT_EQ(folder_.granted.size(), 2u);
  const RecordedPost& post = *poster.posts[0];
  EXPECT_EQ(post.page, "/approve_request.php");
  EXPECT_EQ(post.FieldNames(), (std::vector<std::string>{"invite", "m", "status", "platform", "identity_id", "lang",
                                                         "version", "reply"}));
  EXPECT_EQ(post.Field("m"), "access");
  EXPECT_EQ(post.Field("status"), "approved");
  EXPECT_EQ(post.Field("identity_id"), Bob()->GetIdBase32());
  EXPECT_EQ(poster.posts[1]->Field("identity_id"), Carol()->GetIdBase32());
  BencEntity reply;
  const std::string reply_bytes = *post.Field("reply");
  ASSERT_NE(ParseBencodedRange(ByteVector(reinterpret_cast<const uint8_t*>(reply_bytes.data()), reply_bytes.size()),
                               &reply),
            nullptr);
  ASSERT_NE(reply.AsDict(), nullptr);
  EXPECT_FALSE(reply.AsDict()->GetBytes("key").empty());
  // Requests that came through the proxy carry no address.
  for (const auto& request : requests_.requests) EXPECT_TRUE(request->address.Equals(SockAddr()));

  // Answers in flight hold the next poll back.
  clock_.AdvanceSeconds(20);
  invite->SecondsTick();
  EXPECT_EQ(poster.posts.size(), 2u);
  poster.Answer(0, 200, "");
  invite->SecondsTick();
  EXPECT_EQ(poster.posts.size(), 2u);
  poster.Answer(1, 200, "");
  invite->SecondsTick();
  EXPECT_EQ(poster.posts.size(), 3u);
}

}  // namespace

}  // namespace zuza
