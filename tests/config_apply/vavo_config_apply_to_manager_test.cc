// A record applied to the manager's folder path rules and global settings
// store, through a target that records what it was given and, like the
// manager, accepts only an existing directory as the root.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/vavo_config.h"
#include "config_apply/config_target.h"
#include "config_apply/vavo_config_apply_fixture.h"
#include "files/path_lookup.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/folder_create_params.h"

namespace zuza {

namespace {

class RecordingTarget final : public ConfigTarget {
 public:
  bool SetDirectoryRoot(std::string_view path) override {
    struct stat st;
    if (!path.empty() && (stat(std::string(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return false;
    root = std::string(path);
    return true;
  }
  void SetDirectoryRootPolicy(int32_t value) override { policy = value; }
  void SetPermittedLocations(std::vector<std::string> locations) override { white_list = std::move(locations); }
  void ReplaceGlobalSettings(std::shared_ptr<TransferSettings> settings) override { global = std::move(settings); }
  void SetDeviceName(std::string name) override { device_name = std::move(name); }
  const std::vector<BaseTransfer*>& GetSyncFolders() const override { return folders; }
  bool RemoveFolder(BaseTransfer* /*folder*/) override { return false; }
  // Answers each path's scripted errors in turn, then success (the record
  // does not look at the folder).
  BaseTransfer* AddFolder(const FolderCreateParams& params, VAVO_ERROR* error) override {
    requests.push_back({params.path, params.secret, params.selective_sync, params.force});
    std::vector<VAVO_ERROR>& script = answers[params.path];
    *error = VAVO_ERROR::SE_NO_ERROR;
    if (!script.empty()) {
      *error = script.front();
      script.erase(script.begin());
    }
    return nullptr;
  }

  std::optional<std::string> root;
  std::optional<int32_t> policy;
  std::optional<std::vector<std::string>> white_list;
  std::shared_ptr<TransferSettings> global;
  std::optional<std::string> device_name;
  std::vector<BaseTransfer*> folders;

  struct Request {
    std::string path;
    std::string secret;
    bool selective;
    bool force;
    bool operator==(const Request&) const = default;
  };
  std::vector<Request> requests;
  std::map<std::string, std::vector<VAVO_ERROR>> answers;
};

using Strings = std::vector<std::string>;

TEST_F(VavoConfigApplyTest, WithoutAFileTheFirstRunClearsTheFolderRulesAndAReloadKeepsThem) {
  for (bool first_run : {true, false}) {
    RecordingTarget target;
    applier_.ApplyToManager(first_run, target);
    if (first_run) {
      EXPECT_EQ(target.root, "");
      EXPECT_EQ(target.policy, 0);
      EXPECT_EQ(target.white_list, Strings{});
    } else {
      EXPECT_FALSE(target.root);
      EXPECT_FALSE(target.policy);
      EXPECT_FALSE(target.white_list);
    }
    // Always a new store, under the file's.
    ASSERT_TRUE(target.global) << first_run;
    EXPECT_TRUE(target.global->HasParent());
  }
}

TEST_F(VavoConfigApplyTest, TheDirectoryRootIsMadeAndGivenWithThePolicyAndTheWhiteList) {
  ASSERT_TRUE(Load(R"({"directory_root": ")" + dir_.Path("roots//deep/./er/") +
                   R"(", "directory_root_policy": "belowroot", "webui": {"dir_whitelist": ["a", "b/c"]}})"))
      << config_.error;
  // Given values apply on a reload as on the first run.
  for (bool first_run : {false, true}) {
    RecordingTarget target;
    applier_.ApplyToManager(first_run, target);
    const std::string root = CanonicalizePath(dir_.Path("roots/deep/er"));
    EXPECT_EQ(target.root, root) << first_run;
    struct stat st;
    EXPECT_TRUE(stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_EQ(target.policy, 1);
    EXPECT_EQ(target.white_list, (Strings{"a", "b/c"}));
    EXPECT_TRUE(target.global);
  }
}

TEST_F(VavoConfigApplyTest, ARefusedDirectoryRootStopsBeforeThePolicyTheWhiteListAndTheStore) {
  // A regular file where the root would go: it cannot be made.
  const std::string file = dir_.WriteFile("occupied", "x");
  ASSERT_TRUE(Load(R"({"directory_root": ")" + file + R"(/below", "directory_root_policy": "all",
                       "webui": {"dir_whitelist": ["a"]}})"))
      << config_.error;
  RecordingTarget target;
  applier_.ApplyToManager(/*first_run=*/true, target);
  EXPECT_FALSE(target.root);
  EXPECT_FALSE(target.policy);
  EXPECT_FALSE(target.white_list);
  EXPECT_FALSE(target.global);
  EXPECT_TRUE(log_.Contains("Specified the invalid directory root \"" + file +
                            "/below\". The process hasn't permissions to access this folder."))
      << ::testing::PrintToString(log_.Lines());
}

TEST_F(VavoConfigApplyTest, TheNewGlobalStoreInheritsTheFileValuesAndHoldsNoneItself) {
  ASSERT_TRUE(config_.file_settings->SetByIndex<bool>(kFolderDefaultsUseTracker, false));
  RecordingTarget target;
  applier_.ApplyToManager(/*first_run=*/false, target);
  ASSERT_TRUE(target.global);
  EXPECT_FALSE(target.global->Get<bool>(kFolderDefaultsUseTracker));
  EXPECT_FALSE(target.global->HasLocalValue(kFolderDefaultsUseTracker));
  // A value the root has and the file does not give comes through as well.
  EXPECT_TRUE(target.global->Get<bool>(kFolderDefaultsUseRelay));
  // The store keeps the file's store alive.
  std::weak_ptr<TransferSettings> file = config_.file_settings;
  config_.file_settings.reset();
  EXPECT_FALSE(file.expired());
}

TEST_F(VavoConfigApplyTest, WithoutSharedFoldersOnlyTheDeviceNameIsApplied) {
  ASSERT_TRUE(Load(R"({"device_name": "box"})")) << config_.error;
  for (bool set_name : {false, true}) {
    RecordingTarget target;
    applier_.ApplyFolders(set_name, target);
    EXPECT_EQ(target.device_name, set_name ? std::optional<std::string>("box") : std::nullopt);
  }
}

TEST_F(VavoConfigApplyTest, AFolderThatIsNotEmptyIsAskedForOnceMoreWithForceAndAFailureSkipsOnlyItsRecord) {
  using E = VAVO_ERROR;
  ASSERT_TRUE(Load(R"({"shared_folders": [{"dir": "/a", "secret": "S1"}, {"dir": "/b", "secret": "S2"},
                                          {"dir": "/c", "secret": "S3"}, {"dir": "/d", "secret": "S4"},
                                          {"dir": "/e", "secret": "S5", "selective_vavo": true}]})"))
      << config_.error;
  RecordingTarget target;
  target.answers = {{"/a", {E::SE_FS_FOLDER_NOT_EMPTY}},
                    {"/b", {E::SE_FS_RO_FOLDER_NOT_EMPTY}},
                    {"/c", {E::SE_FS_FOLDER_NOT_EMPTY, E::SE_FS_FOLDER_NOT_EMPTY}},
                    {"/d", {E::SE_SM_DUPLICATE_FOLDER}}};
  applier_.ApplyFolders(/*set_device_name=*/false, target);
  using R = RecordingTarget::Request;
  EXPECT_EQ(target.requests, (std::vector<R>{{"/a", "S1", false, false},
                                             {"/a", "S1", false, true},
                                             {"/b", "S2", false, false},
                                             {"/b", "S2", false, true},
                                             {"/c", "S3", false, false},
                                             {"/c", "S3", false, true},
                                             {"/d", "S4", false, false},
                                             {"/e", "S5", true, false}}));
  std::vector<std::string> errors;
  for (const std::string& line : log_.Lines()) {
    if (line.find("Error while adding folder") != std::string::npos) errors.push_back(line);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "Error while adding folder /c: " + GetVavoErrorText(E::SE_FS_FOLDER_NOT_EMPTY),
                        "Error while adding folder /d: " + GetVavoErrorText(E::SE_SM_DUPLICATE_FOLDER)}));
}

TEST_F(VavoConfigApplyTest, TheLoadedStateSetsTheDeviceNameOnlyWhenAFileWasRead) {
  applier_.OnStateLoaded();  // no target installed: nothing to apply to
  RecordingTarget target;
  SetConfigTarget(&target);
  // Withdrawn also when an assertion ends the test early.
  const std::unique_ptr<RecordingTarget, void (*)(RecordingTarget*)> installed(
      &target, [](RecordingTarget*) { SetConfigTarget(nullptr); });
  config_.device_name = "box";
  applier_.OnStateLoaded();
  EXPECT_FALSE(target.device_name);
  ASSERT_TRUE(Load(R"({"device_name": "box"})")) << config_.error;
  applier_.OnStateLoaded();
  EXPECT_EQ(target.device_name, "box");
}

}  // namespace

}  // namespace zuza
