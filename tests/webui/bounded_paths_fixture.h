#pragma once
// BoundedPathsTest: JsApiManagerTest with the folder path rules allowing one
// directory of the temporary folder ("allowed", as a dir_whitelist of one
// entry would), another beside it that they keep out ("outside", holding a
// file), the folders storage path inside the allowed one, the listening
// port 4000, the device name "before", and a folder without a files
// controller at allowed/folder. Request makes a request's parameters;
// Snapshot tells whether a refused request
// changed anything: the settings such requests touch and every file.
// EscapingPaths makes allowed/link, a link to "outside", and lists the
// folder paths that lead out of the allowed directory once resolved;
// ForEachEscapingPath tries each and sees that nothing changed.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "manager/speed_scheduler.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "settings/settings_values.h"
#include "support/scoped_working_directory.h"
#include "transfer/vavo_folder.h"
#include "webui/js_api_manager_fixture.h"

namespace zuza {

class BoundedPathsTest : public JsApiManagerTest {
 protected:
  static constexpr uint64_t kBoundedFolderId = 31;
  using RequestParams = std::vector<std::pair<std::string, std::string>>;

  // A request's parameters as the server hands them on, all texts, with
  // the action or method named under key.
  static BencodedDict Request(const char* key, const std::string& name, const RequestParams& params) {
    BencodedDict dict;
    dict.SetStringObj(key, name);
    for (const auto& [param, value] : params) dict.SetStringObj(param.c_str(), value);
    return dict;
  }

  void SetUp() override {
    JsApiManagerTest::SetUp();
    allowed_ = dir_.MakeDirs("allowed");
    outside_ = dir_.MakeDirs("outside");
    dir_.WriteFile("outside/secret.txt", "not for the browser");
    CoreLock lock;
    manager_->SetPermittedLocations({allowed_});
    ASSERT_TRUE(manager_->GetMasterFolderController().SetFoldersStoragePath(allowed_ + "/store"));
    g_main_settings.bind_port = 4000;
    manager_->SetDeviceName("before");
    folder_ = &AddBareFolder(kBoundedFolderId, "allowed/folder");
  }

  // A folder path a client gives, read in a working directory and, when
  // under_root, with the directory root at the allowed directory (as
  // "directory_root" beside "dir_whitelist" puts it).
  struct EscapingPath {
    std::string path;
    std::string working_dir;
    bool under_root = false;
  };
  std::vector<EscapingPath> EscapingPaths() const {
    dir_.Symlink("allowed/link", outside_);
    return {
        {outside_ + "/new", allowed_},
        {allowed_ + "/../outside/new", allowed_},
        {allowed_ + "/link", allowed_},
        {allowed_ + "/link/new", allowed_},
        // The kernel takes ".." after the link, so this is beside "outside".
        {allowed_ + "/link/../escaped", allowed_},
        {allowed_ + "/missing/../link/new", allowed_},
        {"../outside/new", allowed_},
        {"link/new", allowed_},
        {"link/../escaped", allowed_},
        // Relative to the root, not to the working directory.
        {"../outside/new", outside_, true},
        {"link/../escaped", outside_, true},
        {"./../outside", allowed_, true},
    };
  }
  // The rules as the path is read under them, for as long as it lives.
  struct EscapeScope {
    EscapeScope(BoundedPathsTest& test, const EscapingPath& path) : working_dir(path.working_dir), test(test) {
      if (path.under_root) {
        EXPECT_TRUE(test.manager_->SetDirectoryRoot(test.allowed_));
      }
    }
    ~EscapeScope() { test.manager_->SetDirectoryRoot(""); }
    EscapeScope(const EscapeScope&) = delete;
    EscapeScope& operator=(const EscapeScope&) = delete;
    ScopedWorkingDirectory working_dir;
    BoundedPathsTest& test;
  };

  // Runs move for each escaping path under its rules: whatever move
  // checks of its answer, nothing may change.
  template <typename Move>
  void ForEachEscapingPath(Move move) {
    for (const EscapingPath& escape : EscapingPaths()) {
      SCOPED_TRACE(escape.path + " in " + escape.working_dir + (escape.under_root ? " under the root" : ""));
      EscapeScope scope(*this, escape);
      const std::string before = Snapshot();
      move(escape.path);
      EXPECT_EQ(Snapshot(), before);
    }
  }

  std::string Snapshot() {
    CoreLock lock;
    SpeedScheduler& scheduler = manager_->GetSpeedScheduler();
    BencodedList rules;
    scheduler.GetRules(rules);
    std::string state =
        "port " + std::to_string(g_main_settings.bind_port.load()) + "\nname " + manager_->GetDeviceName() +
        "\nstorage " + manager_->GetMasterFolderController().GetFoldersStoragePath() + "\nfiles " +
        g_main_settings.files_default_path.Get().value_or("(none)") + "\nschedule " +
        (scheduler.IsEnabled() ? "on " : "off ") + rules.ToJson() + "\nfolder " + folder_->GetPath();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
      state += "\n" + entry.path().string();
    return state;
  }

  std::string allowed_;
  std::string outside_;
  VavoFolder* folder_ = nullptr;
};

}  // namespace zuza
