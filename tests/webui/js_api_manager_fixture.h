#pragma once
// JsApiManagerTest: the daemon's action set in front of a manager that was
// never started (its core thread never runs), the settings in a temporary
// storage folder and the user terms agreed. AddFolder registers a folder
// object in a temporary directory whose files controller is initialised and
// holds the files the test adds; AddBareFolder a real folder object without
// one. Core log lines are captured.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/run_context.h"
#include "core/core_lock.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "settings/global_settings_test.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "base/log.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "transfer/test_transfer.h"
#include "transfer/vavo_folder.h"
#include "webui/js_api_test_util.h"
#include "webui/vavo_js_api.h"

namespace zuza {

class JsApiManagerTest : public GlobalSettingsTest {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  // The kind of folder that gets no files controller.
  static constexpr int32_t kNoFilesControllerKind = 4;

  void SetUp() override {
    GlobalSettingsTest::SetUp();
    SetStoragePath(dir_.path());
    MarkSettingsLoaded();
    g_main_settings.is_firstrun_window_shown = 1;
    CreateVavoManager();
    manager_ = GetVavoManager();
  }
  void TearDown() override {
    folders_.clear();
    bare_folders_.clear();
    DestroyVavoManager();
    SetStoragePath("");
  }

  // A registered folder with the key, in a new directory named name.
  TestTransfer& AddFolder(uint64_t id, const std::string& name, std::shared_ptr<FolderKey> key = SecretKey()) {
    auto folder = std::make_shared<TestTransfer>(*manager_->GetRunContext(), key);
    folder->SetId(id);
    const std::string path = dir_.MakeDirs(name);
    folder->SetPath(path);
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(folder->GetSettings());
    auto files = VavoFilesController::Create(MakeRunContext(context), 0);
    files->SetUpNew(path, key ? key : SecretKey(), false, nullptr, nullptr, {});
    files->SetInitialized();
    folder->SetFilesController(files);
    manager_->RegisterVavoFolder(folder);
    folders_.push_back(folder);
    return *folder;
  }

  // A registered, stopped folder in a new directory named name that gets no
  // files controller: moving its path changes the folder and its directory
  // only.
  VavoFolder& AddBareFolder(uint64_t id, const std::string& name) {
    auto folder = std::make_shared<VavoFolder>(*manager_->GetRunContext());
    folder->GetFolderState()->SetStopped();
    const std::string path = dir_.MakeDirs(name);
    EXPECT_TRUE(folder->InitWithKey(path, path, UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()), {},
                                    nullptr, false, kNoFilesControllerKind, false, id));
    manager_->RegisterVavoFolder(folder);
    bare_folders_.push_back(folder);
    return *folder;
  }

  // A file of four pieces at the folder's root, this device holding have.
  static VavoFileEntry* AddFile(TestTransfer& folder, const char* name, uint32_t have) {
    VavoFileEntry file;
    file.state = EntryState::kCreated;
    file.type = EntryType::kFile;
    file.size = 4096;
    file.total_pieces = 4;
    file.have_pieces = have;
    file.GetOrCreateLocation().path = PathVector(name);
    return folder.GetFilesController()->GetTree().AddEntry(file);
  }

  TempDir dir_;
  // The settings store's refusals are core log lines.
  ScopedLogMask log_mask_{kLogCore};
  CaptureLog log_;
  VavoManager* manager_ = nullptr;
  std::vector<std::shared_ptr<TestTransfer>> folders_;
  std::vector<std::shared_ptr<VavoFolder>> bare_folders_;
  std::shared_ptr<VavoJSApi> api_ = MakeVavoJSApi();
};

}  // namespace zuza
