// The version 2 secret, link and access request routes called directly on a
// started manager: their loading answer, secrets made and examined, share
// links checked in their reading order and reported to the usage
// statistics, links read back, and the access requests listed (pending ones
// only, the address without its port) and answered.

#include "api/api_v2_secret_routes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api_router.h"
#include "api/api_v2_handler_fixture.h"
#include "base/sockaddr.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "core/usage_counters.h"
#include "identity/folder_link.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/access_request.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "settings/settings_values.h"
#include "statistics/recorded_usage_events.h"
#include "statistics/stat.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"

namespace zuza {
namespace {

using api_test::ApiV2HandlerTest;
using api_test::CallV2;
using api_test::JsonInt;
using api_test::JsonText;
using api_test::Params;
using api_test::V2Answer;
using api_test::V2Params;

TEST(ApiV2SecretRoutesLoadingTest, EveryRouteAnswersThatTheApplicationLoads) {
  api_test::ExpectLoadingAnswers({&postSecret, &getLinkParse, &postFolderLink, &getAccessrequests,
                                  &getFolderAccessrequests, &patchFolderAccessrequest},
                                 "POST", "/api/v2/secret");
}

class ApiV2SecretRoutesTest : public ApiV2HandlerTest {
 protected:
  // A sync folder with a new read/write secret; its id as the path gives it.
  std::string AddFolder(const std::string& name) {
    FolderCreateParams params;
    params.path = dir_.MakeDirs(name);
    params.secret = *VavoSecret::GenerateReadWrite();
    CoreLock lock;
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    BaseTransfer* folder = manager_->AddFolder(std::move(params), &error);
    EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
    return folder ? std::to_string(folder->GetId()) : std::string();
  }
  BaseTransfer* Folder(const std::string& id) {
    CoreLock lock;
    return manager_->FindFolderById(std::stoull(id));
  }

  static V2Answer PostSecret(BencodedDict params = {}) {
    return Call(&postSecret, "POST", "/api/v2/secret", std::move(params));
  }
  static V2Answer PostLink(const std::string& fid, BencodedDict params) {
    params.SetStringObj("#fid", fid);
    const std::string path = "/api/v2/folders/" + fid + "/link";
    return Call(&postFolderLink, "POST", path.c_str(), std::move(params));
  }
  static V2Answer ParseLink(BencodedDict params) {
    return Call(&getLinkParse, "POST", "/api/v2/link/parse", std::move(params));
  }
  static V2Answer ListRequests() { return Call(&getAccessrequests, "GET", "/api/v2/accessrequests"); }
  static V2Answer ListFolderRequests(const std::string& fid) {
    const std::string path = "/api/v2/folders/" + fid + "/accessrequests";
    return Call(&getFolderAccessrequests, "GET", path.c_str(), Params({{"#fid", JsonText(fid)}}));
  }
  static V2Answer Answer(const std::string& fid, const std::string& ufp, BencodedDict params) {
    params.SetStringObj("#fid", fid);
    params.SetStringObj("#ufp", ufp);
    const std::string path = "/api/v2/folders/" + fid + "/accessrequests/" + ufp;
    return Call(&patchFolderAccessrequest, "PATCH", path.c_str(), std::move(params));
  }

  std::vector<Stat::StatEvent> ShareLinkEvents() { return usage_events_.Events("vavoShareLink", "created"); }
  static std::string Field(const Stat::StatEvent& event, const char* name) {
    return RecordedUsageEvents::Field(event, name);
  }
  RecordedUsageEvents usage_events_;

  // The "requests" of a listing, each as its JSON text.
  static std::vector<std::string> Requests(const V2Answer& answer) {
    std::vector<std::string> texts;
    if (const BencodedList* list = answer.Data().GetListConst("requests")) {
      for (size_t i = 0; i < list->Size(); ++i) texts.push_back(list->At(i)->ToJson());
    }
    return texts;
  }
};

TEST_F(ApiV2SecretRoutesTest, SecretsAreMadeByTypeOrExaminedAsGiven) {
  const V2Answer plain = PostSecret();
  ASSERT_EQ(plain.status, 200) << plain.body;
  const std::string made = plain.Data().GetString("secret");
  EXPECT_EQ(made.substr(0, 1), "A");
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(made);
  ASSERT_TRUE(secret && secret->IsReadWrite());
  EXPECT_EQ(plain.Data().GetString("rosecret"), secret->GetReadOnlyText());
  EXPECT_EQ(plain.Data().Find("encryptsecret"), nullptr);

  const V2Answer storable = PostSecret(Params({{"type", JsonInt(1)}}));
  ASSERT_EQ(storable.status, 200) << storable.body;
  EXPECT_EQ(storable.Data().GetString("secret").substr(0, 1), "D");
  EXPECT_EQ(storable.Data().GetString("rosecret").substr(0, 1), "E");
  EXPECT_EQ(storable.Data().GetString("encryptsecret").substr(0, 1), "F");

  const V2Answer other_type = PostSecret(Params({{"type", JsonInt(2)}}));
  EXPECT_EQ(other_type.status, 400);
  EXPECT_EQ(other_type.body,
            R"({"error":3,"message":"SE_UNKNOWN_ERROR","method":"POST","path":"/api/v2/secret",)"
            R"("status":2})");

  // A given secret is examined; "type" is not looked at then.
  const std::string read_only = secret->GetReadOnlyText();
  const std::string invite = *VavoSecret::GenerateWithPrefixC();
  struct Given {
    BencEntity secret;
    const char* type;
    int32_t status;
    int64_t error;
    std::string rosecret;  // "" when the reply holds none
  };
  const Given cases[] = {
      {JsonText(made), "2", 200, -1, read_only}, {JsonText(read_only), "0", 200, -1, read_only},
      {JsonText(invite), "0", 200, -1, ""},      {JsonText("not a secret"), "0", 400, 3, ""},
      {JsonText(""), "0", 400, 3, ""},           {JsonInt(5), "0", 400, 8, ""},
      {JsonText(made), "one", 400, 8, ""},
  };
  for (const Given& c : cases) {
    SCOPED_TRACE(c.secret.ToJson() + " " + c.type);
    const V2Answer answer = PostSecret(Params({{"secret", c.secret}, {"type", JsonText(c.type)}}));
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.Error(), c.error);
    if (c.status != 200) continue;
    EXPECT_EQ(answer.Data().GetString("secret"), c.secret.ToJson().substr(1, c.secret.ToJson().size() - 2));
    EXPECT_EQ(answer.Data().GetString("rosecret"), c.rosecret);
  }
  EXPECT_EQ(PostSecret(Params({{"kind", JsonInt(1)}})).Message(), "invalid parameter 'kind' submitted");
}

TEST_F(ApiV2SecretRoutesTest, ShareLinksAreCheckedInReadingOrderAndMadeOnlyWhenAllRead) {
  const std::string fid = AddFolder("shared");
  ASSERT_FALSE(fid.empty());
  const BencEntity none = JsonInt(0);
  const auto invalid = [](const char* name) {
    return "invalid value submitted for '" + std::string(name) + "' parameter";
  };
  const std::string too_many = std::to_string(static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) + 1);
  struct Refused {
    const char* what;
    BencodedDict params;
    std::string message;
  };
  Refused refused[] = {
      {"no time limit", Params({{"permissions", JsonInt(9)}}), "command requires 'timelimit' parameter"},
      {"permissions 1", Params({{"timelimit", none}, {"permissions", JsonInt(1)}}), invalid("permissions")},
      {"permissions 5", Params({{"timelimit", none}, {"permissions", JsonInt(5)}}), invalid("permissions")},
      {"link type in capitals, then permissions",
       Params({{"timelimit", none}, {"permissions", JsonInt(5)}, {"linktype", JsonText("HTTPS")}}),
       invalid("linktype")},
      {"approval 3", Params({{"timelimit", none}, {"askapproval", JsonInt(3)}}), invalid("askapproval")},
      {"click limit past 31 bits", Params({{"timelimit", none}, {"clicklimit", JsonText(too_many)}}),
       invalid("clicklimit")},
      {"time limit as text", Params({{"timelimit", JsonText("soon")}}), invalid("timelimit")},
  };
  for (Refused& c : refused) {
    SCOPED_TRACE(c.what);
    const V2Answer answer = PostLink(fid, std::move(c.params));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.Error(), c.message.starts_with("command") ? 7 : 8);
    EXPECT_EQ(answer.Message(), c.message);
  }
  // A bad parameter is named before the unknown folder.
  EXPECT_EQ(PostLink("99", Params({{"timelimit", none}, {"askapproval", JsonInt(7)}})).Message(),
            invalid("askapproval"));
  EXPECT_EQ(PostLink("99", Params({{"timelimit", none}})).Message(), invalid("id"));
  // Approval by known devices goes through the my-devices folder, which
  // this device has not joined.
  const V2Answer known_devices = PostLink(fid, Params({{"timelimit", none}, {"askapproval", JsonInt(1)}}));
  EXPECT_EQ(known_devices.status, 400);
  EXPECT_EQ(known_devices.Error(), static_cast<int64_t>(VAVO_ERROR::SE_MF_NOT_EXISTS));
  EXPECT_TRUE(ShareLinkEvents().empty());
  const uint64_t links_before = GetUsageCounters().Get(UsageCounters::Counter::kLinksCreated);

  const std::string web = g_main_settings.share_link_server.Get().value_or("") + "#f=shared";
  const V2Answer plain = PostLink(fid, Params({{"timelimit", none}}));
  ASSERT_EQ(plain.status, 201) << plain.body;
  const std::string link = plain.Data().GetString("link");
  EXPECT_TRUE(link.starts_with(web)) << link;
  EXPECT_TRUE(link.ends_with("&a=2")) << link;
  const V2Answer app = PostLink(fid, Params({{"timelimit", JsonInt(3600)},
                                             {"linktype", JsonText("zorvex")},
                                             {"permissions", JsonInt(4)},
                                             {"type", JsonText("email")},
                                             {"clicklimit", JsonInt(5)},
                                             {"askapproval", JsonInt(2)}}));
  ASSERT_EQ(app.status, 201) << app.body;
  EXPECT_TRUE(app.Data().GetString("link").starts_with("vandric://f=shared")) << app.body;
  const std::string web_https =
      PostLink(fid, Params({{"timelimit", none}, {"linktype", JsonText("https")}, {"type", JsonText("")}}))
          .Data()
          .GetString("link");
  EXPECT_TRUE(web_https.starts_with(web)) << web_https;

  // Every link counts; a link is reported only when the statistics id of
  // its own key id's text is not 0 (each link has a key id of its own).
  EXPECT_EQ(GetUsageCounters().Get(UsageCounters::Counter::kLinksCreated), links_before + 3);
  struct Reported {
    std::string link;
    const char* type;
    const char* access;
    const char* approvals;
    const char* uses_limit;
  };
  const Reported made[] = {
      {link, "none", "RO", "false", "0"},
      {app.Data().GetString("link"), "email", "OW", "true", "5"},
      {web_https, "none", "RO", "false", "0"},
  };
  std::vector<const Reported*> expected;
  for (const Reported& m : made) {
    if (GetLinkStatId(Base32Encode(FolderLink::Parse(m.link).key_id)) != 0) expected.push_back(&m);
  }
  const std::vector<Stat::StatEvent> events = ShareLinkEvents();
  ASSERT_EQ(events.size(), expected.size());
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(expected[i]->link);
    EXPECT_EQ(Field(events[i], "type"), expected[i]->type);
    EXPECT_EQ(Field(events[i], "access"), expected[i]->access);
    EXPECT_EQ(Field(events[i], "approvals"), expected[i]->approvals);
    EXPECT_EQ(Field(events[i], "uses_limit"), expected[i]->uses_limit);
  }

  // A time limit past what a link holds is the longest one, not none.
  const V2Answer longest =
      PostLink(fid, Params({{"timelimit", JsonText(std::to_string(std::numeric_limits<uint64_t>::max()))}}));
  ASSERT_EQ(longest.status, 201) << longest.body;
  CoreLock lock;
  EXPECT_GT(FolderLink::Parse(longest.Data().GetString("link")).ttl, CachedWallNow() + 3600);
}

TEST_F(ApiV2SecretRoutesTest, LinksAreReadBackWithWhatTheyOffer) {
  const std::string fid = AddFolder("offered");
  ASSERT_FALSE(fid.empty());
  const std::string link = PostLink(fid, Params({{"timelimit", JsonInt(3600)}})).Data().GetString("link");
  ASSERT_FALSE(link.empty());
  const V2Answer parsed = ParseLink(Params({{"link", JsonText(link)}}));
  ASSERT_EQ(parsed.status, 200) << parsed.body;
  const BencodedDict& data = parsed.Data();
  EXPECT_EQ(data.GetString("link"), link);
  EXPECT_EQ(data.GetString("name"), "offered");
  EXPECT_NE(data.Find("size"), nullptr);
  EXPECT_NE(data.GetString("default_path"), "");
  EXPECT_GT(data.GetInt64("ttl"), 0);
  EXPECT_FALSE(data.GetBool("expired", true));
  EXPECT_NE(data.GetInt64("type", 0), 0);
  // The web UI's reading adds the permissions; this one does not.
  EXPECT_EQ(data.Find("permissions"), nullptr);

  EXPECT_EQ(ParseLink(Params({{"link", JsonText("not a link")}})).Message(),
            "invalid value submitted for 'link' parameter");
  EXPECT_EQ(ParseLink({}).Message(), "command requires 'link' parameter");
}

TEST_F(ApiV2SecretRoutesTest, PendingRequestsAreListedAndAnsweredOnce) {
  const std::string asked = AddFolder("asked");
  const std::string other = AddFolder("other");
  ASSERT_FALSE(asked.empty());
  ASSERT_FALSE(other.empty());
  const std::shared_ptr<UserIdentity> bob = UserIdentity::Generate("Bob");
  const std::shared_ptr<UserIdentity> carol = UserIdentity::Generate("Carol");
  const std::shared_ptr<UserIdentity> dave = UserIdentity::Generate("Dave");
  std::shared_ptr<AccessRequest> bobs;
  {
    CoreLock lock;
    bobs = manager_->AddAccessRequest(std::make_shared<AccessRequest>(
        Folder(asked), bob, 3, 2, SockAddr::Parse("10.0.0.5:4000"), "invite-b"));
    manager_->AddAccessRequest(std::make_shared<AccessRequest>(
        Folder(other), carol, 2, 2, SockAddr::Parse("[2001:db8::7]:4000"), "invite-c"));
    // Approved at once: answered already.
    manager_->AddAccessRequest(std::make_shared<AccessRequest>(Folder(asked), dave, 2, 0,
                                                               SockAddr::Parse("10.0.0.6:4000"), "invite-d"));
    // A saved request whose folder went.
    manager_->AddAccessRequest(
        std::make_shared<AccessRequest>(nullptr, dave, 4, 2, SockAddr::Parse("10.0.0.7:4000"), "invite-e"));
  }
  const std::string time = std::to_string(bobs->GetRequestTime());
  const std::string bob_record =
      R"("access_level":3,"accesslevelname":"read-write","id":")" + asked + R"(","ip":"10.0.0.5",)";
  const std::string bob_rest = R"("readwrite":true,"time":)" + time +
                               R"(,"user_identity":{"devicename":"device","fingerprint":")" +
                               bob->GetIdBase32() + R"(","username":"Bob"}})";
  const std::vector<std::string> pending = Requests(ListRequests());
  ASSERT_EQ(pending.size(), 3u) << ListRequests().body;
  EXPECT_EQ(pending[0], "{" + bob_record + R"("pending":true,)" + bob_rest);
  EXPECT_NE(pending[1].find(R"("ip":"2001:db8::7","pending":true,)"), std::string::npos) << pending[1];
  EXPECT_EQ(pending[2].find(R"("id")"), std::string::npos) << pending[2];
  EXPECT_NE(pending[2].find(R"("accesslevelname":"owner")"), std::string::npos) << pending[2];
  EXPECT_EQ(Requests(ListFolderRequests(asked)), std::vector<std::string>{"{" + bob_record + bob_rest});
  EXPECT_EQ(ListFolderRequests("99").Message(), "invalid value submitted for 'id' parameter");

  struct Refused {
    std::string fid;
    std::string ufp;
    BencodedDict params;
    int32_t status;
    std::string message;
  };
  const std::string bob_id = bob->GetIdBase32();
  std::vector<Refused> refused;
  refused.push_back({"99", bob_id, Params({{"status", JsonInt(3)}}), 404, "Can't find folder with id '99'"});
  refused.push_back({asked, bob_id, Params({{"status", JsonInt(5)}}), 400,
                     "invalid value submitted for 'status' parameter"});
  refused.push_back({asked, bob_id, {}, 400, "command requires 'status' parameter"});
  refused.push_back({asked, "!!", Params({{"status", JsonInt(5)}}), 400,
                     "invalid value submitted for 'fingerprint' parameter"});
  for (Refused& c : refused) {
    SCOPED_TRACE(c.fid + "/" + c.ufp);
    const V2Answer answer = Answer(c.fid, c.ufp, std::move(c.params));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.Message(), c.message);
  }
  EXPECT_TRUE(bobs->IsPending());

  // Nobody's request: nothing changes.
  const V2Answer nobody = Answer(asked, carol->GetIdBase32(), Params({{"status", JsonInt(3)}}));
  EXPECT_EQ(nobody.status, 200);
  EXPECT_EQ(nobody.body, R"({"data":{},"method":"PATCH","path":"/api/v2/folders/)" + asked +
                             "/accessrequests/" + carol->GetIdBase32() + R"(","status":0})");
  EXPECT_EQ(Requests(ListRequests()).size(), 3u);

  EXPECT_EQ(Answer(asked, bob_id, Params({{"status", JsonText("3")}})).status, 200);
  EXPECT_EQ(bobs->GetGrantedPermissions(), 3);
  EXPECT_TRUE(Requests(ListFolderRequests(asked)).empty());
  const std::vector<std::string> left = Requests(ListRequests());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].find("Bob"), std::string::npos);
}

}  // namespace
}  // namespace zuza
