// The selective-sync actions of the web UI on a folder of a started manager:
// the switch of the folder's mode, the clearing of downloaded files, and the
// deselection of a file, which takes it off this device.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/core_lock.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "files_controller/vavo_files_controller.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "platform/vavo_error.h"
#include "settings/settings_values.h"
#include "transfer/base_transfer.h"
#include "transfer/vavo_folder.h"
#include "webui/js_api_test_util.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

class SelectiveFolderActionsTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    g_main_settings.is_firstrun_window_shown = 1;
  }

  std::shared_ptr<VavoJSApi> api_ = MakeVavoJSApi();
};

TEST_F(SelectiveFolderActionsTest, ASelectiveFolderDropsADeselectedFile) {
  VavoManager* manager = StartManager();
  ASSERT_NE(manager, nullptr);
  const std::string directory = dir_.MakeDirs("synced");
  const std::string file = dir_.WriteFile("synced/a.txt", "hello");
  auto on_disk = [&file] {
    struct stat status;
    return lstat(file.c_str(), &status) == 0;
  };
  VavoFolder* folder = AddDeviceFolder(*manager, directory);
  ASSERT_NE(folder, nullptr);
  const std::string id = std::to_string(folder->GetId());
  const std::shared_ptr<VavoFilesController> files = folder->GetFilesController();
  ASSERT_TRUE(files);
  ASSERT_TRUE(WaitUnderLock([&] {
    const VavoNode* node = files->GetTree().FindNode("a.txt");
    return files->IsInitialized() && files->IsQueueIdle() && node && node->GetData() &&
           node->GetData()->IsCreated(true);
  }));

  // A full folder takes no file modes.
  EXPECT_EQ(RunAction(*api_, "setfilemode", {{"folderid", id.c_str()}, {"path", "a.txt"}}).Error(),
            "The folder is not in selective sync mode");

  ActionReply reply = RunAction(*api_, "setselectivesync", {{"folderid", id.c_str()}, {"selectivesync", "true"}});
  ASSERT_EQ(reply.code, 200u);
  EXPECT_EQ(reply.Value()->GetInt64("error", -1), 0);
  EXPECT_TRUE(log_.Contains("Folder sync level being set to selective sync mode for folder '" + folder->GetPath() +
                            "' and downloaded files will be preserved."));
  ASSERT_TRUE(WaitUnderLock([&] { return folder->IsSelective() && files->IsQueueIdle(); }));
  EXPECT_TRUE(RunAction(*api_, "folderpref", {{"id", id.c_str()}}).Value()->GetBool("selectivesync", false));
  EXPECT_TRUE(on_disk());

  // Selecting what is selected does nothing; deselecting removes the copy.
  EXPECT_EQ(RunAction(*api_, "setfilemode", {{"folderid", id.c_str()}, {"path", "a.txt"}, {"selected", "true"}}).code,
            200u);
  EXPECT_EQ(RunAction(*api_, "setfilemode", {{"folderid", id.c_str()}, {"path", "nothing"}}).code, 200u);
  EXPECT_TRUE(on_disk());
  EXPECT_EQ(RunAction(*api_, "setfilemode", {{"folderid", id.c_str()}, {"path", "a.txt"}, {"selected", "false"}}).code,
            200u);
  EXPECT_TRUE(WaitUnderLock([&] { return !on_disk(); }));

  // Clearing a folder that is selective already.
  reply = RunAction(*api_, "setselectivesync", {{"folderid", id.c_str()}, {"clearfoldercontents", "true"}});
  EXPECT_EQ(reply.Value()->GetInt64("error", -1), 0);
  EXPECT_TRUE(log_.Contains("Clearing folder contents for selective sync folder '" + folder->GetPath() + "'."));
}

}  // namespace

}  // namespace zuza
