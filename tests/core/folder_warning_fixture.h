#pragma once
// A folder for the tests of the warning upkeep and the user interfaces'
// operations: a transfer with its folder state, a files controller whose
// entry tree is rooted at /data/f, and a listener that writes down the
// folder's entry announcements.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/core_listeners.h"
#include "core/folder_state.h"
#include "core/run_context.h"
#include "core/settings/settings_registry.h"
#include "core/settings/transfer_settings.h"
#include "core/transfer_error.h"
#include "core/transfer_warning.h"
#include "core/vavo_core_listener.h"
#include "fs/entry_extra.h"
#include "fs/entry_test_keys.h"
#include "fs/vavo_file_entry.h"
#include "fs/vavo_files_controller.h"
#include "support/fake_clock.h"
#include "transfer/test_transfer.h"
#include "util/clock_cache.h"

using Strings = std::vector<std::string>;
using Entry = std::shared_ptr<BaseTransferError>;

// Writes down each entry announcement as "added|updated|removed <type>",
// <type> the warning type, or "error" for an error.
class RecordingEntryListener : public VavoCoreListener {
 public:
  void OnTransferErrorAdded(BaseTransfer* /*transfer*/, const Entry& entry) override {
    Record("added", entry);
  }
  void OnTransferErrorUpdated(BaseTransfer* /*transfer*/, const Entry& entry) override {
    Record("updated", entry);
  }
  void OnTransferErrorRemoved(BaseTransfer* /*transfer*/, const Entry& entry) override {
    Record("removed", entry);
  }

  Strings TakeCalls() { return std::move(calls_); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  void Record(const char* what, const Entry& entry) {
    std::shared_ptr<TransferWarning> warning = AsWarning(*entry);
    calls_.push_back(std::string(what) + " " +
                     (warning ? std::to_string(static_cast<uint32_t>(warning->GetWarningType())) : "error"));
    entries_.push_back(entry);
  }

  Strings calls_;
  std::vector<Entry> entries_;
};

class FolderWarningTest : public ::testing::Test {
 protected:
  FolderWarningTest() {
    RefreshClockCache();  // warnings are stamped with the cached time
    RegisterSettings(global_settings_.get());
    creator_.set_settings(global_settings_);
    transfer_ = std::make_unique<TestTransfer>(creator_);
    controller_ =
        std::make_shared<VavoFilesController>(transfer_->GetSettings(), TestHashProvider(), "/data/f", '/');
    transfer_->SetFilesController(controller_);
    transfer_->GetListeners().Add(CoreListenerEntry(&listener_, "RecordingEntryListener"));
  }
  ~FolderWarningTest() override { transfer_->GetListeners().Remove(&listener_); }

  FolderState& state() { return *transfer_->GetFolderState(); }
  const FolderState::Entries& entries() { return state().GetEntries(); }

  // A created, selected item at path, whose folder must be there: a file
  // holds none of its four pieces. fs_errors are its fs_error_type bits.
  VavoFileEntry* Add(const std::string& path, uint8_t fs_errors = 0, EntryType type = EntryType::kFile) {
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.type = type;
    if (type == EntryType::kFile) {
      entry.size = 4 * 4096;
      entry.total_pieces = 4;
      entry.file_hash.Assign(ByteVector(20, 0xcd));
    }
    entry.fs_error_type = fs_errors;
    entry.GetOrCreateExtra().path = PathVector(path);
    VavoFileEntry* added = controller_->GetTree().AddEntry(entry);
    EXPECT_NE(added, nullptr) << path;
    return added;
  }

  // The warning types (or 0 for an error) of the queue, in order.
  std::vector<uint32_t> Kinds() {
    std::vector<uint32_t> kinds;
    for (const Entry& entry : entries()) {
      std::shared_ptr<TransferWarning> warning = AsWarning(*entry);
      kinds.push_back(warning ? static_cast<uint32_t>(warning->GetWarningType()) : 0);
    }
    return kinds;
  }

  FakeClock clock_;
  std::shared_ptr<TransferSettings> global_settings_ = std::make_shared<TransferSettings>(nullptr);
  RunContext creator_;
  std::unique_ptr<TestTransfer> transfer_;
  std::shared_ptr<VavoFilesController> controller_;
  RecordingEntryListener listener_;
};
