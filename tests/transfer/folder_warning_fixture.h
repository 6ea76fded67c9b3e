#pragma once
// The warning tests' folder (warning_folder.h) with its folder state, and
// a listener that writes down the folder's entry announcements.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/core_listeners.h"
#include "core/vavo_core_listener.h"
#include "entries/vavo_file_entry.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_warning.h"
#include "transfer/warning_folder.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

using Strings = std::vector<std::string>;
using Entry = std::shared_ptr<BaseTransferError>;

// Writes down each entry announcement as "added|updated|removed <type>",
// <type> the warning type, or "error" for an error.
class RecordingEntryListener : public VavoCoreListener {
 public:
  void OnTransferErrorAdded(BaseTransfer* /*transfer*/, const Entry& entry) override { Record("added", entry); }
  void OnTransferErrorUpdated(BaseTransfer* /*transfer*/, const Entry& entry) override {
    Record("updated", entry);
  }
  void OnTransferErrorRemoved(BaseTransfer* /*transfer*/, const Entry& entry) override {
    Record("removed", entry);
  }

  Strings TakeCalls() { return std::move(calls_); }

 private:
  void Record(const char* what, const Entry& entry) {
    std::shared_ptr<TransferWarning> warning = AsWarning(*entry);
    calls_.push_back(std::string(what) + " " +
                     (warning ? std::to_string(static_cast<uint32_t>(warning->GetWarningType())) : "error"));
  }

  Strings calls_;
};

class FolderWarningTest : public WarningFolderTest {
 protected:
  FolderWarningTest() { transfer_->GetListeners().Add(CoreListenerEntry(&listener_, "RecordingEntryListener")); }
  ~FolderWarningTest() override { transfer_->GetListeners().Remove(&listener_); }

  FolderState& state() { return *transfer_->GetFolderState(); }
  const FolderState::Entries& entries() { return state().GetEntries(); }

  // A file at path with the fs_error_type bits.
  VavoFileEntry* AddFile(const char* path, uint8_t fs_errors) {
    VavoFileEntry* entry = Add(path);
    if (entry) entry->SetFsErrorType(fs_errors);
    return entry;
  }

  // The warning types (0 for an error) of the queue, in order.
  std::vector<uint32_t> Kinds() {
    std::vector<uint32_t> kinds;
    for (const Entry& entry : entries()) {
      std::shared_ptr<TransferWarning> warning = AsWarning(*entry);
      kinds.push_back(warning ? static_cast<uint32_t>(warning->GetWarningType()) : 0);
    }
    return kinds;
  }

  RecordingEntryListener listener_;
};

}  // namespace zuza
