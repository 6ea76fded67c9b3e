// The console's action desk and its folder actions against an approved
// agent: dispatch, unknown actions, cancels, the folder picker's listings
// and directory creation on the agent's one disk worker.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "diskio/disk_io.h"
#include "files/file_ops.h"
#include "management_agent/console_actions_fixture.h"
#include "support/json_dict.h"
#include "management_agent/managed_client.h"
#include "management_agent/mc_actions_handler.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/path_macros.h"
#include "support/capture_log.h"

namespace zuza {
namespace {

using ActionDeskTest = ConsoleActionsTest;

std::string ListRequest(const std::string& token, const std::string& path_member) {
  return R"({"m":"action","action":"get_folders_list","token":")" + token + "\"" + path_member + "}";
}

std::string CreateRequest(const std::string& token, const std::string& path, bool recursively = false) {
  return R"({"m":"action","action":"createDirectory","token":")" + token + R"(","path":")" + path + "\"" +
         (recursively ? R"(,"recursively":true)" : "") + "}";
}

std::set<std::string> Strings(const BencodedList* list) {
  std::set<std::string> strings;
  for (size_t i = 0; list && i < list->Size(); ++i) strings.insert(list->GetString(i));
  return strings;
}

TEST_F(ActionDeskTest, UnknownActionsAndRequestsWithoutTokenGetNoReply) {
  StartApproved();
  CaptureLog log;
  ASSERT_TRUE(console_.Send(R"({"m":"action","action":"make_coffee","token":"t1"})"));
  // A known action without a token is dropped before it runs.
  ASSERT_TRUE(console_.Send(R"({"m":"action","action":"createDirectory","path":")" + dir_.Path("untokened") +
                            R"("})"));
  ASSERT_TRUE(console_.Send(R"({"m":"action","token":"t2"})"));
  Barrier();
  EXPECT_TRUE(log.Contains("]: Got unexpected action request: "));
  EXPECT_TRUE(log.Contains("make_coffee"));
  EXPECT_TRUE(RepliesFor("t1").empty());
  EXPECT_TRUE(RepliesFor("t2").empty());
  // Had the request run, its job would have made the directory by the time
  // a later job is answered.
  Ask(CreateRequest("t3", dir_.Path("later")), "t3");
  EXPECT_FALSE(DirectoryExists(dir_.Path("untokened").c_str()));
}

TEST_F(ActionDeskTest, CancelOfAnUnknownTokenIsNotFound) {
  StartApproved();
  ASSERT_TRUE(console_.Send(R"({"m":"action_cancel","token":"nobody"})"));
  const BencodedDict reply = WaitReply("nobody", "action_cancel");
  EXPECT_EQ(reply.GetString("error"), "Not Found");
  EXPECT_NE(reply.Find("ts"), nullptr);
  EXPECT_EQ(reply.Size(), 4u) << reply.ToJson();
  // An action that runs no job cannot be cancelled either.
  ASSERT_TRUE(console_.Send(R"({"m":"action","action":"get_detailed_info","token":"info"})"));
  WaitReply("info");
  ASSERT_TRUE(console_.Send(R"({"m":"action_cancel","token":"info"})"));
  EXPECT_EQ(WaitReply("info", "action_cancel").GetString("error"), "Not Found");
}

TEST_F(ActionDeskTest, ListingCancelledWhileQueuedIsNeverAnswered) {
  StartApproved();
  const std::string folder = dir_.MakeDirs("pick/a");
  BlockWorker();
  ASSERT_TRUE(console_.Send(ListRequest("listing", R"(,"path":")" + dir_.Path("pick") + "\"")));
  ASSERT_TRUE(console_.Send(R"({"m":"action_cancel","token":"listing"})"));
  const BencodedDict cancel = WaitReply("listing", "action_cancel");
  EXPECT_EQ(cancel.Find("error"), nullptr) << cancel.ToJson();
  ReleaseWorker();
  // The worker runs jobs in turn and their completions follow in the same
  // order: once the later job is answered, the listing has completed.
  EXPECT_EQ(Ask(CreateRequest("after", dir_.Path("after")), "after").GetString("info"), "Ok");
  EXPECT_TRUE(RepliesFor("listing").empty());
  ASSERT_TRUE(console_.Send(R"({"m":"action_cancel","token":"listing"})"));
  ASSERT_TRUE(console_.WaitFor([&] { return RepliesFor("listing", "action_cancel").size() == 2; }));
  EXPECT_EQ(RepliesFor("listing", "action_cancel")[1].GetString("error"), "Not Found");
}

TEST_F(ActionDeskTest, ARequestForARunningTokenFailsAndLeavesTheJobAlone) {
  StartApproved();
  CaptureLog log;
  BlockWorker();
  ASSERT_TRUE(console_.Send(CreateRequest("same", dir_.Path("first"))));
  ASSERT_TRUE(console_.Send(CreateRequest("same", dir_.Path("second"))));
  Barrier();
  EXPECT_TRUE(log.Contains("Action createDirectory has failed")) << ::testing::PrintToString(log.Lines());
  EXPECT_TRUE(IsJobRunning("same"));
  ReleaseWorker();
  EXPECT_EQ(WaitReply("same").GetString("info"), "Ok");
  Ask(CreateRequest("next", dir_.Path("next")), "next");
  EXPECT_EQ(RepliesFor("same").size(), 1u);
  EXPECT_TRUE(DirectoryExists(dir_.Path("first").c_str()));
  EXPECT_FALSE(DirectoryExists(dir_.Path("second").c_str()));
  EXPECT_FALSE(IsJobRunning("same"));
}

TEST_F(ActionDeskTest, FolderListingNamesDirectoriesAndLinksOnly) {
  StartApproved();
  const std::string pick = dir_.MakeDirs("pick");
  dir_.MakeDirs("pick/sub");
  dir_.WriteFile("pick/file.txt", "x");
  ASSERT_EQ(symlink("/nonexistent-target", (pick + "/link").c_str()), 0);
  const BencodedDict reply = Ask(ListRequest("l1", R"(,"path":")" + pick + "\""), "l1");
  EXPECT_EQ(reply.Find("error"), nullptr) << reply.ToJson();
  // The info is a JSON text inside the reply.
  ASSERT_NE(reply.Find("info"), nullptr);
  EXPECT_TRUE(reply.Find("info")->IsString());
  EXPECT_NE(reply.Find("ts"), nullptr);
  EXPECT_EQ(reply.Size(), 4u) << reply.ToJson();
  const BencodedDict info = InfoOf(reply);
  EXPECT_EQ(info.GetString("path"), pick);
  EXPECT_EQ(Strings(info.GetListConst("folders")), (std::set<std::string>{"sub", "link"}));
  EXPECT_EQ(info.Find("drives"), nullptr);

  dir_.MakeDirs("only_files");
  dir_.WriteFile("only_files/a", "a");
  const BencodedDict empty =
      InfoOf(Ask(ListRequest("l2", R"(,"path":")" + dir_.Path("only_files") + "\""), "l2"));
  ASSERT_NE(empty.GetListConst("folders"), nullptr);
  EXPECT_EQ(empty.GetListConst("folders")->Size(), 0u);
}

TEST_F(ActionDeskTest, FolderListingWithoutAPathListsTheDrives) {
  StartApproved();
  // A path of another type reads as none.
  for (const char* member : {"", R"(,"path":7)"}) {
    const std::string token = std::string("drives") + (*member ? "-typed" : "");
    const BencodedDict info = InfoOf(Ask(ListRequest(token, member), token));
    EXPECT_EQ(info.GetString("path"), "");
    EXPECT_EQ(info.Find("folders"), nullptr);
    const std::vector<std::string> volumes = VavoPlatformAPI::GetLocalVolumes();
    ASSERT_NE(info.GetListConst("drives"), nullptr);
    EXPECT_EQ(Strings(info.GetListConst("drives")), std::set<std::string>(volumes.begin(), volumes.end()));
  }
}

TEST_F(ActionDeskTest, FolderListingErrors) {
  StartApproved();
  const std::string file = dir_.WriteFile("plain.txt", "x");
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {file, "Specified path isn't a directory"},
      {dir_.Path("missing"), "Failed to list folders: No such file or directory (code: 2)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string token = "e" + std::to_string(++n);
    const BencodedDict reply = Ask(ListRequest(token, R"(,"path":")" + c.path + "\""), token);
    EXPECT_EQ(reply.GetString("error"), c.error) << c.path;
    EXPECT_EQ(reply.Find("info"), nullptr) << c.path;
  }
}

TEST_F(ActionDeskTest, UndefinedPathMacrosAreRefusedByBothFolderActions) {
  StartApproved();
  SetFoldersStoragePathValue("");
  const std::string error = "Cannot build folder path, undefined path macro: %FOLDERS_STORAGE%";
  EXPECT_EQ(Ask(ListRequest("m1", R"(,"path":"%FOLDERS_STORAGE%/x")"), "m1").GetString("error"), error);
  // Dropping the macro would make "/zuza-macro-test" instead.
  EXPECT_EQ(Ask(CreateRequest("m2", "%FOLDERS_STORAGE%/zuza-macro-test"), "m2").GetString("error"), error);
  EXPECT_FALSE(DirectoryExists("/zuza-macro-test"));
}

TEST_F(ActionDeskTest, CreateDirectoryOutcomes) {
  StartApproved();
  CaptureLog log;
  const std::string existing = dir_.MakeDirs("existing");
  EXPECT_EQ(Ask(CreateRequest("c1", existing), "c1").GetString("error"),
            "Failed to create directory: File exists (code: 17)");
  EXPECT_EQ(Ask(CreateRequest("c2", dir_.Path("deep/er/still")), "c2").GetString("error"),
            "Failed to create directory: No such file or directory (code: 2)");
  const BencodedDict made = Ask(CreateRequest("c3", dir_.Path("deep/er/still"), true), "c3");
  EXPECT_EQ(made.GetString("info"), "Ok");
  EXPECT_EQ(made.Find("error"), nullptr);
  EXPECT_TRUE(DirectoryExists(dir_.Path("deep/er/still").c_str()));
  EXPECT_EQ(Ask(CreateRequest("c4", dir_.Path("single")), "c4").GetString("info"), "Ok");
  EXPECT_TRUE(DirectoryExists(dir_.Path("single").c_str()));

  // No path, or one of another type.
  for (const char* request : {R"({"m":"action","action":"createDirectory","token":"c5"})",
                              R"({"m":"action","action":"createDirectory","token":"c6","path":["a"]})"}) {
    log.Clear();
    const std::string token = JsonDict(request).GetString("token");
    EXPECT_EQ(Ask(request, token).GetString("error"), "Path cannot be empty");
    Barrier();
    EXPECT_TRUE(log.Contains("Action createDirectory has failed")) << token;
  }
}

TEST_F(ActionDeskTest, DirectoryJobsAreServedInTheOrderReceived) {
  StartApproved();
  BlockWorker();
  const std::vector<std::string> tokens = {"o1", "o2", "o3", "o4"};
  for (const std::string& token : tokens) ASSERT_TRUE(console_.Send(CreateRequest(token, dir_.Path(token))));
  Barrier();
  ReleaseWorker();
  ASSERT_TRUE(console_.WaitFor([&] { return !RepliesFor("o4").empty(); }));
  std::vector<std::string> order;
  for (const ConsoleStandIn::Message& message : console_.received()) {
    const BencodedDict reply = JsonDict(message.json);
    if (reply.GetString("m") == "action") order.push_back(reply.GetString("token"));
  }
  EXPECT_EQ(order, tokens);
}


TEST_F(ActionDeskTest, WithoutTheDiskServiceJobBackedActionsAnswerThatNoPoolIsLeft) {
  StartApproved();
  const std::shared_ptr<ManagedClient> client = Client();
  ASSERT_TRUE(client);
  // A desk whose disk I/O service has gone, as at shutdown.
  const auto desk = std::make_shared<MCActionsHandler>(client, std::weak_ptr<DiskIO>(), client->actions_drive_id());
  desk->InitActionsMap();
  CaptureLog log;
  {
    CoreLock lock;
    desk->ProcessAction(JsonDict(ListRequest("list", R"(,"path":")" + dir_.path() + "\"")));
    desk->ProcessAction(JsonDict(CreateRequest("make", dir_.Path("never"))));
  }
  for (const char* token : {"list", "make"}) {
    const BencodedDict reply = WaitReply(token);
    EXPECT_EQ(reply.GetString("error"), "Can't acquire thread pool") << reply.ToJson();
    EXPECT_EQ(reply.Find("info"), nullptr) << reply.ToJson();
    CoreLock lock;
    EXPECT_FALSE(desk->IsJobRunning(token));
  }
  Barrier();
  EXPECT_FALSE(DirectoryExists(dir_.Path("never").c_str()));
  // Answered, so not counted as failed.
  EXPECT_FALSE(log.Contains("has failed"));
}

}  // namespace
}  // namespace zuza
