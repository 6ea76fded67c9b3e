// Inputs of the web UI's actions that name a place or a number the daemon
// would act on unchecked: each is refused with the action's own error for
// bad input, sent through the entry a browser's request takes, and the
// settings and the files stay as they were (tests/webui/bounded_paths_fixture.h).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "files/file_ops.h"
#include "platform/vavo_error.h"
#include "settings/settings_values.h"
#include "webui/bounded_paths_fixture.h"
#include "webui/rori_dodcess_webui_action_message.h"

namespace zuza {

namespace {

// A JSON list of count schedule rules, one an hour from Monday 00:00.
std::string HourlyRules(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += R"({"day":)" + std::to_string(i / 24 % 7) + R"(,"start":)" + std::to_string(i % 24) +
            R"(,"end":)" + std::to_string(i % 24 + 1) + R"(,"down_limit":10,"up_limit":20})";
  }
  return text + "]";
}

std::string NumberList(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i > 0 ? "," : "") + std::to_string(i);
  return text + "]";
}

class WebUiInputRefusalsTest : public BoundedPathsTest {
 protected:
  void SetUp() override {
    BoundedPathsTest::SetUp();
    ASSERT_EQ(Run("setscheduler", {{"rules", HourlyRules(2)}}).code, 200u);
  }

  // The request as the web UI's action message runs it: local actions
  // first, then the action set.
  ActionReply Run(const std::string& action, const RequestParams& params) {
    ActionReply reply;
    CoreLock lock;
    EXPECT_TRUE(ProcessWebuiAction(Request("action", action, params), reply.result, api_.get(), &reply.code))
        << action;
    return reply;
  }
};

TEST_F(WebUiInputRefusalsTest, EachUncheckedInputIsRefusedAndChangesNothing) {
  struct Case {
    std::string action;
    RequestParams params;
    unsigned code;
    // Status 500: the text under "error". Status 200: the key that carries
    // the VAVO_ERROR code ("error", or "value" for updatepath).
    std::string error;
    VAVO_ERROR vavo_code = VAVO_ERROR::SE_NO_ERROR;
  };
  const std::string id = std::to_string(kBoundedFolderId);
  const char* kBadName = "'foldername' parameter is invalid";
  const char* kBadPort = "'listeningport' value is invalid";
  const char* kBadRules = "'rules' value is invalid";
  const char* kFailedToSet = "Failed to set property";
  const char* kHoldsNul = "A parameter value holds a NUL";
  const Case cases[] = {
      // The name is joined under the folders storage path unchecked.
      {"getsuggestedpath", {{"foldername", ".."}}, 500, kBadName},
      {"getsuggestedpath", {{"foldername", "../../outside"}}, 500, kBadName},
      {"getsuggestedpath", {{"foldername", "a/b"}}, 500, kBadName},
      {"getsuggestedpath", {{"foldername", "/etc"}}, 500, kBadName},
      {"getsuggestedpath", {{"foldername", outside_}}, 500, kBadName},
      {"getsuggestedpath", {{"foldername", "."}}, 500, kBadName},
      {"getsuggestedpath", {{"foldername", ""}}, 500, kBadName},
      // Paths the folder path rules keep from the browser.
      {"getattr", {{"path", outside_}}, 200, "error", VAVO_ERROR::SE_FS_RESTRICTED_AREA},
      {"getattr", {{"path", outside_ + "/secret.txt"}}, 200, "error", VAVO_ERROR::SE_FS_RESTRICTED_AREA},
      {"getattr", {{"path", allowed_ + "/../outside"}}, 200, "error", VAVO_ERROR::SE_FS_RESTRICTED_AREA},
      {"getattr", {{"path", "/etc/passwd"}}, 200, "error", VAVO_ERROR::SE_FS_RESTRICTED_AREA},
      {"getdriveinfo", {{"path", outside_}}, 200, "error", VAVO_ERROR::SE_FS_RESTRICTED_AREA},
      {"getdriveinfo",
       {{"path", allowed_ + "/../outside/secret.txt"}},
       200,
       "error",
       VAVO_ERROR::SE_FS_RESTRICTED_AREA},
      {"getdriveinfo", {{"path", "/etc"}}, 200, "error", VAVO_ERROR::SE_FS_RESTRICTED_AREA},
      // Ports the setting cannot take: not even the name given beside one
      // changes.
      {"setsettings", {{"devicename", "after"}, {"listeningport", "70000"}}, 500, kBadPort},
      {"setsettings", {{"devicename", "after"}, {"listeningport", "-5"}}, 500, kBadPort},
      {"setsettings", {{"devicename", "after"}, {"listeningport", "80"}}, 500, kBadPort},
      {"setsettings", {{"devicename", "after"}, {"listeningport", "99999999999999999999"}}, 500, kBadPort},
      // An empty text would be read as the port 0, and as no name.
      {"setsettings", {{"devicename", "after"}, {"listeningport", ""}}, 500, kBadPort},
      {"setsettings", {{"devicename", ""}}, 500, "'devicename' value is invalid"},
      // A value holding a NUL would be set cut short ("1" switches on).
      {"setadvancedsettings", {{"profiler_enabled", std::string("1\0junk", 6)}}, 500, kHoldsNul},
      {"setsettings", {{"devicename", std::string("after\0junk", 10)}}, 500, kHoldsNul},
      // Schedules that are no table of 7 x 24 hours.
      {"setscheduler", {{"rules", NumberList(10000)}}, 500, kBadRules},
      {"setscheduler", {{"rules", HourlyRules(7 * 24 + 1)}}, 500, kBadRules},
      {"setscheduler", {{"rules", "[1]"}}, 500, kBadRules},
      {"setscheduler", {{"rules", R"([{"day":1,"start":2,"end":3},"x"])"}}, 500, kBadRules},
      // The folders storage path check.
      {"setfoldersstoragepath",
       {{"path", outside_ + "/store"}},
       200,
       "error",
       VAVO_ERROR::SE_FS_RESTRICTED_AREA},
      {"setfoldersstoragepath", {{"path", ""}}, 200, "error", VAVO_ERROR::SE_FS_NO_FOLDER},
      // The places for folders and received files, which the settings
      // tables check not at all, go through the storage path check.
      {"setadvancedsettings", {{"folders_storage_path", outside_ + "/store"}}, 500, kFailedToSet},
      {"setadvancedsettings", {{"folders_storage_path", allowed_ + "/../outside"}}, 500, kFailedToSet},
      {"setadvancedsettings", {{"folders_storage_path", ""}}, 500, kFailedToSet},
      {"setadvancedsettings", {{"files_default_path", "/etc"}}, 500, kFailedToSet},
      {"setadvancedsettings", {{"files_default_path", outside_}, {"log_size", "5"}}, 500, kFailedToSet},
      {"setadvancedsettings",
       {{"files_default_path", allowed_ + std::string("\0/../../outside", 15)}},
       500,
       kHoldsNul},
      // A folder moved nowhere (the working directory) or out of bounds.
      {"updatepath",
       {{"folderid", id}, {"newpath", ""}, {"force", "1"}},
       500,
       "'newpath' parameter is required"},
      {"updatepath",
       {{"folderid", id}, {"newpath", " \t\r\n"}, {"force", "1"}},
       500,
       "'newpath' parameter is required"},
      {"updatepath",
       {{"folderid", id}, {"newpath", outside_}, {"force", "1"}},
       200,
       "value",
       VAVO_ERROR::SE_FS_RESTRICTED_AREA},
  };
  for (const Case& c : cases) {
    std::string trace = c.action;
    for (const auto& [key, value] : c.params) trace += " " + key + "=" + value.substr(0, 60);
    SCOPED_TRACE(trace);
    const std::string before = Snapshot();
    const ActionReply reply = Run(c.action, c.params);
    EXPECT_EQ(reply.code, c.code) << reply.result.ToJson().substr(0, 200);
    if (c.code == 500) {
      EXPECT_EQ(reply.Error(), c.error);
    } else {
      EXPECT_EQ(reply.result.GetInt64(c.error.c_str(), -1), static_cast<int64_t>(c.vavo_code));
      EXPECT_EQ(reply.result.Find("total"), nullptr);
      EXPECT_EQ(reply.result.Find("read"), nullptr);
    }
    EXPECT_EQ(Snapshot(), before);
  }
}

// A folder moved, by force, to a path that leads out of the allowed
// directory once resolved: refused with the rules' own code, and nothing is
// made out there (nor anywhere else).
TEST_F(WebUiInputRefusalsTest, AFolderPathIsJudgedWhereItLeads) {
  const std::string id = std::to_string(kBoundedFolderId);
  ForEachEscapingPath([&](const std::string& path) {
    const ActionReply reply = Run("updatepath", {{"folderid", id}, {"newpath", path}, {"force", "1"}});
    EXPECT_EQ(reply.code, 200u);
    EXPECT_EQ(reply.result.GetInt64("value", -1), static_cast<int64_t>(VAVO_ERROR::SE_FS_RESTRICTED_AREA))
        << reply.result.ToJson();
  });
}

// A relative path lies under the directory root, where it is checked, and
// the folder goes there, not under the working directory.
TEST_F(WebUiInputRefusalsTest, ARelativeFolderPathGoesUnderTheRoot) {
  ASSERT_TRUE(manager_->SetDirectoryRoot(allowed_));
  ScopedWorkingDirectory working_dir(outside_);
  const ActionReply reply =
      Run("updatepath", {{"folderid", std::to_string(kBoundedFolderId)}, {"newpath", "moved"}, {"force", "1"}});
  EXPECT_EQ(reply.result.GetInt64("value", -1), 0) << reply.result.ToJson();
  EXPECT_EQ(folder_->GetPath(), allowed_ + "/moved");
  EXPECT_TRUE(DirectoryExists((allowed_ + "/moved").c_str()));
  EXPECT_TRUE(IsPathMissing((outside_ + "/moved").c_str()));
  manager_->SetDirectoryRoot("");
}

// The same actions take what is in bounds: the refusals above are the
// inputs', not the actions'.
TEST_F(WebUiInputRefusalsTest, InputsInBoundsAreTaken) {
  ActionReply reply = Run("getsuggestedpath", {{"foldername", "photos"}});
  EXPECT_EQ(reply.result.GetString("path"), allowed_ + "/store/photos") << reply.result.ToJson();

  reply = Run("getattr", {{"path", allowed_}});
  EXPECT_FALSE(reply.result.Find("error")) << reply.result.ToJson();
  EXPECT_TRUE(reply.result.GetBool("dir", false));
  // The way down to the allowed directory may be browsed, so examined.
  reply = Run("getattr", {{"path", dir_.path()}});
  EXPECT_TRUE(reply.result.GetBool("dir", false)) << reply.result.ToJson();

  // No resources monitor runs here: the figures are 0, but given.
  reply = Run("getdriveinfo", {{"path", allowed_}});
  EXPECT_FALSE(reply.result.Find("error")) << reply.result.ToJson();
  EXPECT_TRUE(reply.result.Find("total")) << reply.result.ToJson();

  EXPECT_EQ(Run("setsettings", {{"devicename", "after"}, {"listeningport", "2000"}}).code, 200u);
  EXPECT_EQ(g_main_settings.bind_port.load(), 2000);
  EXPECT_EQ(Run("setsettings", {{"listeningport", "0"}}).code, 200u);
  EXPECT_EQ(g_main_settings.bind_port.load(), 0);

  EXPECT_EQ(Run("setscheduler", {{"rules", HourlyRules(7 * 24)}}).code, 200u);
  BencodedList rules;
  {
    CoreLock lock;
    manager_->GetSpeedScheduler().GetRules(rules);
  }
  EXPECT_EQ(rules.Size(), 7u) << "one run of 24 hours a day";

  reply = Run("setfoldersstoragepath", {{"path", allowed_ + "/other"}});
  EXPECT_EQ(reply.result.GetString("path"), allowed_ + "/other") << reply.result.ToJson();

  // Stored as the rules lead to them.
  EXPECT_EQ(Run("setadvancedsettings", {{"folders_storage_path", allowed_ + "/x/../third"}}).code, 200u);
  EXPECT_EQ(manager_->GetMasterFolderController().GetFoldersStoragePath(), allowed_ + "/third");
  EXPECT_EQ(Run("setadvancedsettings", {{"files_default_path", allowed_ + "/files/"}}).code, 200u);
  EXPECT_EQ(g_main_settings.files_default_path.Get(), allowed_ + "/files");
}

}  // namespace

}  // namespace zuza
