// The web UI's link, identity, access-request and share-files job actions on
// a started manager, run from the test's thread as a host would.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "base/sockaddr.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "core/usage_counters.h"
#include "files/file_ops.h"
#include "identity/folder_link.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/access_request.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "platform/vavo_error.h"
#include "settings/global_setting_helpers.h"
#include "settings/settings_values.h"
#include "statistics/recorded_usage_events.h"
#include "statistics/stat.h"
#include "transfer/folder_create_params.h"
#include "transfer_jobs/master_transfer_job.h"
#include "transfer_jobs/transfer_job.h"
#include "webui/js_api_test_util.h"
#include "webui/started_js_api_fixture.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

class LinkAndJobActionsTest : public StartedJsApiTest {
 protected:
  void SetUp() override {
    LocalizedTextTable::BuildDefaultStrings();
    StartedJsApiTest::SetUp();
  }

  // A sync folder with a new read/write secret.
  BaseTransfer* AddFolder(const std::string& name) {
    FolderCreateParams params;
    params.path = dir_.MakeDirs(name);
    params.secret = *VavoSecret::GenerateReadWrite();
    CoreLock lock;
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    BaseTransfer* folder = manager_->AddFolder(std::move(params), &error);
    EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
    return folder;
  }

  // The last usage event of the action, or none.
  std::optional<Stat::StatEvent> LastEvent(std::string_view name, std::string_view action) {
    return usage_events_.Last(name, action);
  }
  static std::string Field(const Stat::StatEvent& event, const char* name) {
    return RecordedUsageEvents::Field(event, name);
  }
  // Whether a share link is reported: the statistics id of its key id's
  // text is not 0 (the folders here are not certificate-managed).
  static bool IsReportedLink(const std::string& link) {
    return GetLinkStatId(Base32Encode(FolderLink::Parse(link).key_id)) != 0;
  }
  static uint64_t LinksCreated() { return GetUsageCounters().Get(UsageCounters::Counter::kLinksCreated); }

  RecordedUsageEvents usage_events_;

  TransferJob* Job(const std::string& id) {
    CoreLock lock;
    for (BaseTransfer* job : manager_->GetTransferJobs()) {
      if (std::to_string(job->GetId()) == id) return dynamic_cast<TransferJob*>(job);
    }
    return nullptr;
  }
};

TEST_F(LinkAndJobActionsTest, ShareLinksCheckTheirParametersInOrderAndReportWhatWasMade) {
  BaseTransfer* folder = AddFolder("shared");
  ASSERT_NE(folder, nullptr);
  const std::string id = std::to_string(folder->GetId());
  const char* fid = id.c_str();
  struct Case {
    const char* what;
    ActionParams params;
    const char* error;
  };
  const Case refused[] = {
      {"unknown folder", {{"folderid", "77"}, {"timelimit", "0"}}, "can't find folder by folderid"},
      {"no time limit", {{"folderid", fid}, {"permissions", "9"}}, "'timelimit' parameter is required"},
      {"permissions above 6",
       {{"folderid", fid}, {"timelimit", "0"}, {"permissions", "7"}},
       "'permissions' parameter invalid (must be 2 for read only, 3 for read/write, 4 for owner, 5 for encrypted or "
       "6 for archive)"},
      {"link type in other letters",
       {{"folderid", fid}, {"timelimit", "0"}, {"linktype", "Zorvex"}},
       "Invalid 'linktype' parameter (must be 'zorvex' or 'https')."},
      {"negative approval", {{"folderid", fid}, {"timelimit", "0"}, {"askapproval", "-1"}},
       "'askapproval' value is incorrect"},
      {"unreadable time limit", {{"folderid", fid}, {"timelimit", "soon"}}, "Invalid 'timelimit' parameter"},
      {"negative click limit", {{"folderid", fid}, {"timelimit", "0"}, {"clicklimit", "-1"}},
       "Invalid 'clicklimit' parameter"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const ActionReply reply = Run("getsynclink", c.params);
    EXPECT_EQ(reply.code, 500u);
    EXPECT_EQ(reply.Error(), c.error);
  }

  // No permissions: a read-only link; a hexadecimal click limit reads.
  const uint64_t links_before = LinksCreated();
  const ActionReply made = Run("getsynclink", {{"folderid", fid}, {"timelimit", "3600"}, {"clicklimit", "0x10"},
                                               {"type", "email"}});
  ASSERT_EQ(made.code, 200u) << made.Error();
  const std::string link = made.result.GetString("value");
  ASSERT_FALSE(link.empty());
  EXPECT_EQ(LinksCreated(), links_before + 1);
  const std::optional<Stat::StatEvent> event = LastEvent("vavoShareLink", "created");
  // Only links whose statistics id is not 0 are reported.
  ASSERT_EQ(event.has_value(), IsReportedLink(link));
  if (event) {
    EXPECT_EQ(Field(*event, "access"), "RO");
    EXPECT_EQ(Field(*event, "uses_limit"), "16");
    EXPECT_EQ(Field(*event, "type"), "email");
    EXPECT_EQ(Field(*event, "approvals"), "false");
    EXPECT_EQ(Field(*event, "ft"), "regular");
    EXPECT_EQ(Field(*event, "lid"), std::to_string(GetLinkStatId(Base32Encode(FolderLink::Parse(link).key_id))));
  }

  const ActionReply parsed = Run("parselink", {{"link", link.c_str()}});
  ASSERT_EQ(parsed.code, 200u) << parsed.Error();
  EXPECT_EQ(parsed.Value()->GetString("link"), link);
  EXPECT_EQ(parsed.Value()->GetInt("permissions"), 2);
  EXPECT_FALSE(parsed.Value()->GetBool("expired", true));
  EXPECT_NE(parsed.Value()->Find("size"), nullptr);
  // A link without a size, past its expiry, still reads.
  const std::string plain = g_main_settings.share_link_server.Get().value_or("") + "#f=Old&t=6&i=" +
                            VavoSecret::Create(*VavoSecret::GenerateReadWrite())->GetReadOnlyText() + "&e=1000&v=3.1";
  const ActionReply old = Run("parselink", {{"link", plain.c_str()}});
  ASSERT_EQ(old.code, 200u) << old.Error();
  EXPECT_EQ(old.Value()->Find("size"), nullptr);
  EXPECT_TRUE(old.Value()->GetBool("expired"));
  EXPECT_EQ(old.Value()->GetString("name"), "Old");

  // Known devices' approval needs the my-devices folder, which this device
  // has not joined.
  const ActionReply approval = Run("getsynclink", {{"folderid", fid}, {"timelimit", "0"}, {"askapproval", "1"}});
  EXPECT_EQ(approval.code, 200u);
  EXPECT_EQ(approval.result.GetString("value"), "");
  // No link, no report of one.
  EXPECT_EQ(LinksCreated(), links_before + 1);
  EXPECT_EQ(usage_events_.Events("vavoShareLink", "created").size(), IsReportedLink(link) ? 1u : 0u);

  EXPECT_EQ(Run("parselink").Error(), "'link' parameter is required");
  EXPECT_EQ(Run("parselink", {{"link", "not a link"}}).Error(), "invalid link");
}

TEST_F(LinkAndJobActionsTest, AddedLinksAreReportedOnlyWithTheirIdentifier) {
  BaseTransfer* folder = AddFolder("reported");
  ASSERT_NE(folder, nullptr);
  const std::string id = std::to_string(folder->GetId());
  const std::string link = Run("getsynclink", {{"folderid", id.c_str()}, {"timelimit", "0"}}).result.GetString("value");
  EXPECT_EQ(Run("onlinkadded", {{"link", link.c_str()}}).Error(), "'link' and 'added' parameters are required");
  EXPECT_EQ(Run("onlinkadded", {{"link", link.c_str()}, {"added", "false"}}).Error(),
            "'reason' parameter is required if added==false");
  EXPECT_EQ(Run("onlinkadded", {{"link", "nothing"}, {"added", "true"}}).Error(), "'link' parameter is invalid");
  // An empty reason is a reason.
  EXPECT_EQ(Run("onlinkadded", {{"link", link.c_str()}, {"added", "false"}, {"reason", ""}}).code, 200u);
  const std::optional<Stat::StatEvent> event = LastEvent("vavoShareLink", "added");
  ASSERT_EQ(event.has_value(), IsReportedLink(link));
  if (event) {
    EXPECT_EQ(Field(*event, "added"), "false");
    EXPECT_EQ(Field(*event, "reason"), "");
  }
}

TEST_F(LinkAndJobActionsTest, TheOwnersIdentityIsSetListedAndCleared) {
  EXPECT_EQ(Run("setuseridentity").Error(), "'username' parameter is required");
  ASSERT_EQ(Run("setuseridentity", {{"username", "Alice"}}).code, 200u);
  std::string fingerprint;
  {
    CoreLock lock;
    ASSERT_TRUE(manager_->GetUserIdentity());
    fingerprint = manager_->GetUserIdentity()->GetIdBase32();
  }
  const ActionReply own = Run("useridentity");
  ASSERT_EQ(own.code, 200u);
  EXPECT_EQ(own.Value()->GetString("username"), "Alice");
  EXPECT_EQ(own.Value()->GetString("id"), fingerprint);
  EXPECT_EQ(own.Value()->GetString("devicename"), "device");
  // No identity database without the my-devices folder.
  EXPECT_TRUE(Run("useridentity", {{"id", fingerprint.c_str()}}).Value()->Size() == 0);

  const ActionReply all = Run("useridentities");
  ASSERT_EQ(all.result.GetListConst("value")->Size(), 1u);
  EXPECT_EQ(all.result.GetListConst("value")->GetDictConst(0)->GetString("username"), "Alice");

  EXPECT_EQ(Run("setuseridentity", {{"username", ""}}).code, 200u);
  EXPECT_TRUE(Run("useridentity").Value()->Size() == 0);
  EXPECT_EQ(Run("useridentities").result.GetListConst("value")->Size(), 0u);
}

TEST_F(LinkAndJobActionsTest, PermissionChangesAreCheckedBeforeTheFolderIsLookedAt) {
  BaseTransfer* folder = AddFolder("members");
  ASSERT_NE(folder, nullptr);
  const std::string id = std::to_string(folder->GetId());
  struct Case {
    ActionParams params;
    const char* error;
  };
  const Case cases[] = {
      {{{"access", "3"}, {"folderid", id.c_str()}}, "missing required parameter"},
      {{{"userid", "ABC"}, {"folderid", id.c_str()}}, "missing required parameter"},
      {{{"userid", "ABC"}, {"access", "5"}, {"folderid", id.c_str()}}, "'access' has invalid value."},
      {{{"userid", "ABC"}, {"access", "0"}, {"folderid", id.c_str()}}, "'access' has invalid value."},
      {{{"userid", "ABC"}, {"access", "3"}, {"folderid", "12345"}}, "Folder ID not found."},
      // A folder of a plain secret has no members.
      {{{"userid", "ABC"}, {"access", "3"}, {"folderid", id.c_str()}}, "User ID not found for folder."},
  };
  for (const Case& c : cases) {
    const ActionReply reply = Run("setuserpermission", c.params);
    EXPECT_EQ(reply.code, 500u);
    EXPECT_EQ(reply.Error(), c.error);
  }
}

TEST_F(LinkAndJobActionsTest, PendingRequestsShowTheAddressWithoutItsPortAndAreDecidedOnce) {
  BaseTransfer* folder = AddFolder("asked");
  ASSERT_NE(folder, nullptr);
  const std::string id = std::to_string(folder->GetId());
  const std::shared_ptr<UserIdentity> bob = UserIdentity::Generate("Bob");
  const std::shared_ptr<UserIdentity> carol = UserIdentity::Generate("Carol");
  {
    CoreLock lock;
    manager_->AddAccessRequest(
        std::make_shared<AccessRequest>(folder, bob, 3, 2, SockAddr::Parse("10.0.0.5:4000"), "invite-b"));
    manager_->AddAccessRequest(
        std::make_shared<AccessRequest>(folder, carol, 2, 2, SockAddr::Parse("[2001:db8::7]:4000"), "invite-c"));
  }
  const ActionReply pending = Run("getpendingrequests");
  ASSERT_EQ(pending.code, 200u);
  const BencodedList* list = pending.result.GetListConst("value");
  ASSERT_EQ(list->Size(), 2u);
  const BencodedDict* first = list->GetDictConst(0);
  EXPECT_EQ(first->GetString("ip"), "10.0.0.5");
  EXPECT_TRUE(first->GetBool("readwrite"));
  EXPECT_EQ(first->GetInt("access_level"), 3);
  EXPECT_EQ(first->GetString("id"), id);
  EXPECT_EQ(first->GetDictConst("user_identity")->GetString("username"), "Bob");
  EXPECT_EQ(first->GetDictConst("user_identity")->GetString("fingerprint"), bob->GetIdBase32());
  EXPECT_EQ(list->GetDictConst(1)->GetString("ip"), "2001:db8::7");
  EXPECT_FALSE(list->GetDictConst(1)->GetBool("readwrite"));

  const std::string bob_id = bob->GetIdBase32();
  struct Case {
    ActionParams params;
    const char* error;
  };
  const Case refused[] = {
      {{{"folderid", "999"}, {"fingerprint", bob_id.c_str()}, {"status", "3"}}, "can't find folder by folderid"},
      {{{"folderid", id.c_str()}, {"status", "3"}}, "'fingerprint' and 'status' parameters are required"},
      {{{"folderid", id.c_str()}, {"fingerprint", bob_id.c_str()}, {"status", "7"}}, "incorrect 'status' parameter"},
  };
  for (const Case& c : refused) EXPECT_EQ(Run("setrequeststatus", c.params).Error(), c.error);
  EXPECT_EQ(Run("getpendingrequests").result.GetListConst("value")->Size(), 2u);

  EXPECT_EQ(Run("setrequeststatus", {{"folderid", id.c_str()}, {"fingerprint", bob_id.c_str()}, {"status", "3"}}).code,
            200u);
  const ActionReply after = Run("getpendingrequests");
  ASSERT_EQ(after.result.GetListConst("value")->Size(), 1u);
  EXPECT_EQ(after.result.GetListConst("value")->GetDictConst(0)->GetDictConst("user_identity")->GetString("username"),
            "Carol");
}

TEST_F(LinkAndJobActionsTest, ASendingJobIsFilledCommittedAndHandedOutAsALink) {
  dir_.MakeDirs("pick/Photos");
  dir_.WriteFile("pick/notes.txt", "notes");
  const ActionReply made = Run("addmasterjob");
  ASSERT_EQ(made.code, 200u);
  const std::string id = made.Value()->GetString("id");
  ASSERT_FALSE(id.empty()) << made.result.ToJson();

  EXPECT_EQ(Run("addpathtojob", {{"id", id.c_str()}}).Error(), "path is not specified");
  EXPECT_EQ(Run("addpathtojob", {{"id", "424242"}, {"path", "/x"}}).Error(), "can't find job by id");
  const std::string photos = dir_.Path("pick/Photos");
  const std::string notes = dir_.Path("pick/notes.txt");
  for (const std::string& path : {photos, notes}) {
    const ActionReply added = Run("addpathtojob", {{"id", id.c_str()}, {"path", path.c_str()}});
    ASSERT_EQ(added.code, 200u);
    EXPECT_EQ(added.Value()->GetInt64("result"), 1);
  }
  {
    CoreLock lock;
    auto* job = dynamic_cast<MasterTransferJob*>(Job(id));
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(job->GetSourcePaths().size(), 2u);
    // A directory goes in under its own name, a file at the top.
    EXPECT_EQ(job->GetSourcePaths()[0].tree_path, "Photos");
    EXPECT_EQ(job->GetSourcePaths()[1].tree_path, "");
  }

  // "bulk" as text is no flag.
  const ActionReply committed = Run("commitmasterjob", {{"id", id.c_str()}, {"bulk", "true"}});
  ASSERT_EQ(committed.code, 200u) << committed.Error();
  const std::string link = committed.Value()->GetString("link");
  EXPECT_EQ(FolderLink::Parse(link).type, 6) << link;
  const std::optional<Stat::StatEvent> sent = LastEvent("VavoShareFile", "send");
  ASSERT_TRUE(sent);
  EXPECT_EQ(Field(*sent, "way"), "app-menu");
  EXPECT_EQ(Field(*sent, "blk"), "false");
  {
    CoreLock lock;
    EXPECT_EQ(Job(id)->GetName(), "Photos and 1 more");
  }
  EXPECT_NE(Run("createjoblink", {{"id", id.c_str()}, {"name", "Trip"}}).Value()->GetString("link").find("Trip"),
            std::string::npos);

  const ActionReply ttl = Run("setjobttl", {{"id", id.c_str()}, {"ttl", "7200"}});
  ASSERT_EQ(ttl.code, 200u);
  {
    CoreLock lock;
    EXPECT_EQ(ttl.Value()->GetInt64("ttl"), Job(id)->GetExpiration());
  }
  EXPECT_EQ(Run("setjobttl", {{"id", id.c_str()}}).Error(), "can't find ttl param");

  // A job's preferences are a folder's, under the folder's error text.
  EXPECT_EQ(Run("jobpref", {{"id", "424242"}}).Error(), "can't find folder by folderid");
  EXPECT_EQ(Run("setjobpref", {{"id", "424242"}}).Error(), "can't find folder by folderid");
  const ActionReply before = Run("jobpref", {{"id", id.c_str()}});
  ASSERT_EQ(before.code, 200u);
  EXPECT_TRUE(before.Value()->GetBool("iswritable"));
  EXPECT_FALSE(before.Value()->GetBool("paused", true));
  EXPECT_EQ(before.Value()->Find("deletetotrash"), nullptr);
  ASSERT_EQ(Run("setjobpref", {{"id", id.c_str()}, {"paused", "true"}, {"searchlan", "false"}}).code, 200u);
  const ActionReply after = Run("jobpref", {{"id", id.c_str()}});
  EXPECT_TRUE(after.Value()->GetBool("paused"));
  EXPECT_FALSE(after.Value()->GetBool("searchlan", true));

  // This device has the link's share already.
  const std::string destination = dir_.Path("inbox");
  const ActionReply again = Run("addslavejob", {{"link", link.c_str()}, {"path", destination.c_str()}});
  ASSERT_EQ(again.code, 200u);
  EXPECT_EQ(again.Value()->GetInt("error"), 200);
  EXPECT_FALSE(again.Value()->GetString("message").empty());

  EXPECT_EQ(Run("removejob", {{"id", id.c_str()}}).code, 200u);
  EXPECT_EQ(Job(id), nullptr);
  EXPECT_EQ(Run("removejob", {{"id", id.c_str()}}).Error(), "can't find job by id");
}

TEST_F(LinkAndJobActionsTest, AReceivingJobComesOnlyFromAShareFilesLinkAndIsNoSender) {
  BaseTransfer* folder = AddFolder("plain");
  ASSERT_NE(folder, nullptr);
  const std::string folder_id = std::to_string(folder->GetId());
  const std::string folder_link =
      Run("getsynclink", {{"folderid", folder_id.c_str()}, {"timelimit", "0"}}).result.GetString("value");
  const std::string destination = dir_.Path("received");
  EXPECT_EQ(Run("addslavejob", {{"link", folder_link.c_str()}}).Error(), "missing params");
  EXPECT_EQ(Run("addslavejob", {{"link", folder_link.c_str()}, {"path", destination.c_str()}}).Error(),
            "link is not valid");

  const std::string secret = *VavoSecret::GenerateReadWrite();
  const std::string read_only = VavoSecret::Create(secret)->GetReadOnlyText();
  const std::string link =
      g_main_settings.share_link_server.Get().value_or("") + "#f=Holiday&t=6&i=" + read_only + "&v=3.1";
  const ActionReply made = Run("addslavejob", {{"link", link.c_str()}, {"path", destination.c_str()}});
  ASSERT_EQ(made.code, 200u);
  const std::string id = made.Value()->GetString("id");
  ASSERT_FALSE(id.empty()) << made.result.ToJson();
  const std::optional<Stat::StatEvent> received = LastEvent("VavoShareFile", "receive");
  ASSERT_TRUE(received);
  EXPECT_EQ(Field(*received, "way"), "app-menu");

  EXPECT_EQ(Run("addpathtojob", {{"id", id.c_str()}, {"path", destination.c_str()}}).Error(), "job is not master");
  EXPECT_EQ(Run("commitmasterjob", {{"id", id.c_str()}}).Error(), "job is not master");
  // The id names a job, but no sending one.
  EXPECT_EQ(Run("setjobttl", {{"id", id.c_str()}, {"ttl", "60"}}).Error(), "can't find job by id");
}

TEST_F(LinkAndJobActionsTest, ARefusedReceivedFilesLocationLeavesTheFlagToo) {
  const ActionReply initial = Run("filejobpath");
  EXPECT_EQ(initial.Value()->GetString("path"), GetFilesDefaultPathOrDefault());
  EXPECT_TRUE(initial.Value()->GetBool("show_always"));

  dir_.WriteFile("a_file", "x");
  const std::string unusable = dir_.Path("a_file/below");
  const ActionReply refused = Run("setfilejobpath", {{"show_always", "false"}, {"path", unusable.c_str()}});
  EXPECT_EQ(refused.code, 500u);
  EXPECT_FALSE(refused.Error().empty());
  EXPECT_EQ(refused.result.Find("show_always"), nullptr);
  EXPECT_TRUE(Run("filejobpath").Value()->GetBool("show_always", false));
  EXPECT_NE(Run("filejobpath").Value()->GetString("path"), unusable);

  const std::string usable = dir_.MakeDirs("downloads");
  const ActionReply taken = Run("setfilejobpath", {{"path", usable.c_str()}});
  EXPECT_EQ(taken.code, 200u);
  EXPECT_EQ(taken.result.GetString("path"), usable);
  EXPECT_EQ(Run("filejobpath").Value()->GetString("path"), usable);
}

}  // namespace

}  // namespace zuza
