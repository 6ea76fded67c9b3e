#pragma once
// A folder transfer for the warning tests: its settings, and a files
// controller whose entry tree is rooted at /data/f; the fake clock.

#include <memory>

#include "core/run_context.h"
#include "core/core_lock.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "files/path_vector.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "transfer/saved_entry.h"
#include "transfer/test_transfer.h"

namespace zuza {

class WarningFolderTest : public WarningClockTest {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  WarningFolderTest() {
    RegisterSettings(global_settings_.get());
    creator_.set_settings(global_settings_);
    transfer_ = std::make_unique<TestTransfer>(creator_);
    controller_ =
        MakeTestFilesController(transfer_->GetSettings(), "/data/f");
    transfer_->SetFilesController(controller_);
  }

  // A created entry at path; a file holds none of its four pieces.
  VavoFileEntry* Add(const char* path, EntryType type = EntryType::kFile) {
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.type = type;
    if (type == EntryType::kFile) {
      entry.size = 4 * 4096;
      entry.total_pieces = 4;
      entry.file_hash.Assign(ByteVector(20, 0xcd));
    }
    if (type == EntryType::kFolder) entry.SetFlag(VavoFileEntry::kExistsOnDisk, true);
    entry.GetOrCreateLocation().path = PathVector(path);
    VavoFileEntry* added = controller_->GetTree().AddEntry(entry);
    EXPECT_NE(added, nullptr) << path;
    return added;
  }

  std::shared_ptr<TransferSettings> global_settings_ = std::make_shared<TransferSettings>(nullptr);
  RunContext creator_{SettingsView(g_main_settings)};
  std::unique_ptr<TestTransfer> transfer_;
  std::shared_ptr<VavoFilesController> controller_;
};

}  // namespace zuza
