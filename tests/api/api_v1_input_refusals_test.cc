// Inputs of API version 1's methods that were handed on unchecked, each
// refused with result 3 (an unusable parameter) before anything changes:
// the folders storage path, which goes through the web UI's own check; an
// empty folder path; a listening port the setting cannot take. And a query
// value holding a NUL, which the server refuses before any API sees it.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/api_server.h"
#include "api/vavo_api.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "platform/vavo_error.h"
#include "settings/settings_values.h"
#include "webui/bounded_paths_fixture.h"

namespace zuza {
namespace {

struct RefusalAnswer {
  int32_t code = -1;
  std::string reply;
};

class ApiV1InputRefusalsTest : public BoundedPathsTest {
 protected:
  void SetUp() override {
    BoundedPathsTest::SetUp();
    dir_.WriteFile("allowed/file", "a file where a directory would go");
  }

  RefusalAnswer Call(const std::string& method, const RequestParams& params) {
    RefusalAnswer answer;
    CoreLock lock;
    answer.code = v1_.Dispatch(method, Request("method", method, params), answer.reply);
    return answer;
  }

  VavoApi v1_{&RegisterApiV1Methods};
};

TEST_F(ApiV1InputRefusalsTest, EachUncheckedInputIsRefusedAndChangesNothing) {
  struct Case {
    std::string method;
    RequestParams params;
  };
  const std::string id = std::to_string(kBoundedFolderId);
  const Case cases[] = {
      // Storage paths the web UI's check refuses (see the next test).
      {"set_my_devices", {{"storage_path", outside_ + "/store"}}},
      {"set_my_devices", {{"storage_path", allowed_ + "/file/store"}}},
      {"set_my_devices", {{"storage_path", ""}}},
      {"set_my_devices", {{"storage_path", outside_ + "/store"}, {"vavo_level", "1"}}},
      // An empty path is the working directory: it would pass the
      // manager's path rules with no directory root set, and with force the
      // folder would move there, its old directory removed.
      {"set_folder_path", {{"id", id}, {"dir", ""}, {"force", "1"}}},
      {"set_folder_path", {{"id", id}, {"dir", ""}}},
      {"set_folder_path", {{"id", id}, {"dir", std::string("\0/tmp", 5)}, {"force", "1"}}},
      // Ports the setting cannot take; the name beside one stays too.
      {"set_prefs", {{"device_name", "after"}, {"listening_port", "99999999"}}},
      {"set_prefs", {{"device_name", "after"}, {"listening_port", "70000"}}},
      {"set_prefs", {{"device_name", "after"}, {"listening_port", "-5"}}},
      {"set_prefs", {{"device_name", "after"}, {"listening_port", "80"}}},
      {"set_prefs", {{"device_name", "after"}, {"listening_port", "port"}}},
      // Places for folders and received files that the folder path rules
      // refuse.
      {"set_prefs", {{"device_name", "after"}, {"folders_storage_path", outside_ + "/store"}}},
      {"set_prefs", {{"folders_storage_path", allowed_ + "/../outside"}}},
      {"set_prefs", {{"files_default_path", outside_}}},
      {"set_prefs", {{"files_default_path", ""}}},
  };
  for (const Case& c : cases) {
    std::string trace = c.method;
    for (const auto& [key, value] : c.params) trace += " " + key + "=" + value;
    SCOPED_TRACE(trace);
    const std::string before = Snapshot();
    const RefusalAnswer answer = Call(c.method, c.params);
    EXPECT_EQ(answer.code, kApiV1InvalidParameter) << answer.reply;
    EXPECT_EQ(Snapshot(), before);
  }
}

// set_folder_path to a path that leads out of the allowed directory once
// resolved: the rules' own code in the answer, and nothing is made out
// there.
TEST_F(ApiV1InputRefusalsTest, AFolderPathIsJudgedWhereItLeads) {
  const std::string id = std::to_string(kBoundedFolderId);
  ForEachEscapingPath([&](const std::string& path) {
    const RefusalAnswer answer = Call("set_folder_path", {{"id", id}, {"dir", path}, {"force", "1"}});
    EXPECT_EQ(answer.code, kApiV1Ok);
    EXPECT_EQ(answer.reply, R"({"error":108})");
  });
}

// "storage_path" is judged by the check the web UI's "setfoldersstoragepath"
// uses: the method refuses exactly what that action answers with an error,
// and takes what it takes.
TEST_F(ApiV1InputRefusalsTest, TheStoragePathGoesThroughTheWebUisCheck) {
  struct Case {
    std::string path;
    VAVO_ERROR webui;  // what the web UI's action answers
  };
  const Case cases[] = {
      {outside_ + "/store", VAVO_ERROR::SE_FS_RESTRICTED_AREA},
      {allowed_ + "/../outside", VAVO_ERROR::SE_FS_RESTRICTED_AREA},
      {"/etc", VAVO_ERROR::SE_FS_RESTRICTED_AREA},
      {allowed_ + "/file/store", VAVO_ERROR::SE_FS_NO_PERMISSIONS},
      {"", VAVO_ERROR::SE_FS_NO_FOLDER},
      {allowed_ + "/store", VAVO_ERROR::SE_NO_ERROR},
      {allowed_ + "/new/store", VAVO_ERROR::SE_NO_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string before = Snapshot();
    const ActionReply webui = RunAction(*api_, "setfoldersstoragepath", {{"path", c.path.c_str()}});
    EXPECT_EQ(webui.result.GetInt64("error", 0), static_cast<int64_t>(c.webui)) << webui.result.ToJson();
    if (c.webui != VAVO_ERROR::SE_NO_ERROR) {
      EXPECT_EQ(Snapshot(), before);
    }

    const RefusalAnswer answer = Call("set_my_devices", {{"storage_path", c.path}});
    if (c.webui != VAVO_ERROR::SE_NO_ERROR) {
      EXPECT_EQ(answer.code, kApiV1InvalidParameter) << answer.reply;
      EXPECT_EQ(Snapshot(), before);
    } else {
      EXPECT_EQ(answer.code, kApiV1Ok);
      EXPECT_EQ(answer.reply, R"({"error":0})");
      CoreLock lock;
      EXPECT_EQ(manager_->GetMasterFolderController().GetFoldersStoragePath(), c.path);
    }
  }
}

// In bounds, the same methods go on as before.
TEST_F(ApiV1InputRefusalsTest, InputsInBoundsAreTaken) {
  EXPECT_EQ(Call("set_prefs", {{"device_name", "after"}, {"listening_port", "20000"}}).code, kApiV1Ok);
  EXPECT_EQ(g_main_settings.bind_port.load(), 20000);
  EXPECT_EQ(Call("set_prefs", {{"listening_port", "0"}}).code, kApiV1Ok);
  EXPECT_EQ(g_main_settings.bind_port.load(), 0);
  EXPECT_EQ(Call("set_prefs", {{"files_default_path", allowed_ + "/files"}}).code, kApiV1Ok);
  EXPECT_EQ(g_main_settings.files_default_path.Get(), allowed_ + "/files");

  // A path out of bounds is the operation's own failure, in the answer.
  const std::string before = folder_->GetPath();
  const RefusalAnswer moved =
      Call("set_folder_path", {{"id", std::to_string(kBoundedFolderId)}, {"dir", outside_}, {"force", "1"}});
  EXPECT_EQ(moved.code, kApiV1Ok);
  EXPECT_EQ(moved.reply, R"({"error":108})");
  EXPECT_EQ(folder_->GetPath(), before);
}

using ApiNulQueryTest = api_test::ApiServerTest;

// The server refuses a query value that holds a NUL before any API reads
// it: no method runs, none is even queued.
TEST_F(ApiNulQueryTest, AQueryValueHoldingANulReachesNoApi) {
  const char* targets[] = {
      "/api?method=set_folder_path&id=31&dir=%00&force=1",
      "/api?method=set_my_devices&storage_path=/allowed%00/../../etc",
      "/api?method=get_secrets&callback=cb&secret=%00",
      "/api/v2/folders?path=a.txt%00junk",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    const std::string response =
        Ask(std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1:8888\r\n\r\n", false);
    EXPECT_EQ(response, http_test::InvalidRequestResponse(true));
    EXPECT_EQ(api_test::PostedMessages::Get().Size(), 0u);
  }
  EXPECT_EQ(TakeApiRequestCounts().v1, 0u);
}

}  // namespace
}  // namespace zuza
