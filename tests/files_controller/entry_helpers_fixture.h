#pragma once
// A files controller set up (not initialised) for a temporary folder, on a
// folder settings store of its own below a registered root, with a
// recording owner. Entries are added as this device's created versions.
// Storage of other capabilities: install a ScopedStorageTraits and call
// Remake.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "core/run_context.h"
#include "core/core_lock.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files/path_vector.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "settings/transfer_settings.h"
#include "support/temp_dir.h"

namespace zuza {

class EntryHelpersTest : public ::testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  EntryHelpersTest() { Remake(); }
  ~EntryHelpersTest() override { controller_->SetListener(nullptr); }

  // A new controller (and settings store) for the folder, made under the
  // storage installed now.
  void Remake(std::shared_ptr<FolderKey> key = SecretKey()) {
    if (controller_) controller_->SetListener(nullptr);
    settings_ = MakeTestFolderSettings();
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(settings_);
    controller_ = VavoFilesController::Create(MakeRunContext(context), 0);
    controller_->SetUpNew(dir_.path(), std::move(key), false, &owner_, nullptr, {});
  }

  // A created version of this device at path, inserted into the tree; null
  // when its parent is missing.
  VavoFileEntry* Add(const std::string& path, EntryType type = EntryType::kFile) {
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*controller_->GetFolderKey(), PathVector(path),
                                                          controller_->GetRootPath(), type);
    entry.state = EntryState::kCreated;
    return controller_->InsertEntry(entry);
  }

  TempDir dir_;
  RecordingFilesControllerListener owner_;
  std::shared_ptr<TransferSettings> settings_;
  std::shared_ptr<VavoFilesController> controller_;
};

}  // namespace zuza
