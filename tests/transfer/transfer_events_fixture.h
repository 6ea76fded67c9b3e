#pragma once
// A folder transfer with a files controller of its own (not initialised
// until the test says so, its tree holding what the test adds), its own
// listener recording the core notifications by name, a fake clock and the
// log. The core lock is held, as on the core message thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_lock.h"
#include "core/run_context.h"
#include "core/vavo_core_listener.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "files_controller/test_files_controller.h"
#include "identity/peer_id.h"
#include "platform/clock_cache.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "transfer/base_transfer.h"
#include "transfer/test_transfer.h"

namespace zuza {

// Each notification as "name" or "name:detail".
class NotificationRecorder : public VavoCoreListener {
 public:
  void OnFolderLowDiskSpace(BaseTransfer* /*transfer*/) override { Add("low-disk"); }
  void OnFileInvalidModificationTime(const VavoFileEntry& file, BaseTransfer* /*transfer*/) override {
    Add("time-in-future:" + file.GetPath());
  }
  void OnLocalTreeChanged(BaseTransfer* /*transfer*/) override { Add("tree"); }
  void OnLocalFileAdded(const VavoFileEntry& file, BaseTransfer* /*transfer*/) override {
    Add("added:" + file.GetPath());
  }
  void OnLocalFileChanged(const VavoFileEntry& file, BaseTransfer* /*transfer*/) override {
    Add("updated:" + file.GetPath());
  }
  void OnLocalFileRemoved(const VavoFileEntry& file, BaseTransfer* /*transfer*/) override {
    Add("deleted:" + file.GetPath());
  }
  void OnFileRenamed(const VavoFileEntry& file, const VavoFileEntry& previous,
                     BaseTransfer* /*transfer*/) override {
    Add("renamed:" + previous.GetPath() + ">" + file.GetPath());
  }
  void OnFileMetadataChanged(const VavoFileEntry& file, BaseTransfer* /*transfer*/) override {
    Add("metadata:" + file.GetPath());
  }
  void OnTransferSizeChanged(BaseTransfer* /*transfer*/) override { Add("size"); }
  void OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* /*transfer*/, bool flag) override {
    Add("downloaded:" + file.GetPath() + (flag ? ":1" : ":0"));
  }
  void OnConflictFileCreated(const VavoFileEntry& file, BaseTransfer* /*transfer*/) override {
    Add("conflict:" + file.GetPath());
  }
  void OnRemoteFileDeleted(const VavoFileEntry& file, BaseTransfer* /*transfer*/,
                           const PeerID& peer) override {
    Add("peer-deleted:" + file.GetPath());
    peers.push_back(peer);
  }
  void OnRemoteFileRemoved(const VavoFileEntry& file, BaseTransfer* /*transfer*/,
                           const PeerID& peer) override {
    Add("peer-removed:" + file.GetPath());
    peers.push_back(peer);
  }
  void OnFilesControllerCreated(BaseTransfer* /*transfer*/) override { Add("fc-created"); }
  void OnTransferStatusChanged(BaseTransfer* /*transfer*/) override { Add("status"); }
  void OnTransferIndexingStarted(BaseTransfer* /*transfer*/, bool flag) override {
    Add(std::string("indexing:") + (flag ? "1" : "0"));
  }
  void OnTransferPeriodicScanCompleted(BaseTransfer* /*transfer*/, bool flag) override {
    Add(std::string("scan-done:") + (flag ? "1" : "0"));
  }
  void OnFileAdded(BaseTransfer* /*transfer*/, std::string_view path, const ByteVector& hash,
                   uint64_t size) override {
    Add("global-added:" + std::string(path) + ":" + std::to_string(hash.size()) + ":" + std::to_string(size));
  }
  void OnFileRemoved(BaseTransfer* /*transfer*/, const ByteVector& hash) override {
    Add("global-removed:" + std::to_string(hash.size()));
  }
  // The previous flags follow the path when there were any.
  void OnFileProblemsChanged(BaseTransfer* /*transfer*/, const VavoFileEntry& file, uint8_t previous) override {
    Add("problems:" + file.GetPath() + (previous != 0 ? ":" + std::to_string(previous) : ""));
  }
  void OnFileInvalidated(BaseTransfer* /*transfer*/, const VavoFileEntry& file) override {
    Add("invalidated:" + file.GetPath());
  }
  void OnTransferJobEvent(BaseTransfer* /*transfer*/) override { Add("job-event"); }
  void OnFileTooBig(BaseTransfer* /*transfer*/, const VavoFileEntry& file) override {
    Add("too-big:" + file.GetPath());
  }

  void Add(std::string name) { names.push_back(std::move(name)); }
  std::vector<std::string> names;
  std::vector<PeerID> peers;
};

class TransferEventsTest : public ::testing::Test {
 protected:
  TransferEventsTest() {
    RegisterSettings(global_settings_.get());
    creator_.set_settings(global_settings_);
    RefreshClockCache();
    transfer_ = std::make_unique<TestTransfer>(creator_, SecretKey());
    transfer_->AddListener(CoreListenerEntry(&recorder_, "recorder"));
    transfer_->make_controller = [this] {
      return MakeTestFilesController(transfer_->GetSettings(), "/data/f");
    };
    transfer_->RecreateFilesController(false);
    controller_ = transfer_->GetFilesController();
  }
  ~TransferEventsTest() override {
    transfer_->RemoveListener(&recorder_);
    transfer_.reset();
  }

  void Advance(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }
  // A created entry at the root of the controller's tree.
  VavoFileEntry* AddEntry(const char* name, EntryType type = EntryType::kFile, int64_t size = 0) {
    VavoFileEntry file;
    file.state = EntryState::kCreated;
    file.type = type;
    file.size = size;
    file.time = 100;
    file.GetOrCreateLocation().path = PathVector(name);
    return controller_->GetTree().AddEntry(file);
  }
  size_t Runs(const std::string& task) const {
    size_t runs = 0;
    for (const std::string& line : log_.Lines()) {
      if (line.find("ScheduledTask: \"" + task + "\" invoked") != std::string::npos) ++runs;
    }
    return runs;
  }

  CoreLock lock_;
  FakeClock clock_;
  ScopedLogMask mask_{0x8001};
  CaptureLog log_;
  std::shared_ptr<TransferSettings> global_settings_ = std::make_shared<TransferSettings>(nullptr);
  RunContext creator_{SettingsView(g_main_settings)};
  NotificationRecorder recorder_;
  std::unique_ptr<TestTransfer> transfer_;
  std::shared_ptr<VavoFilesController> controller_;
};

}  // namespace zuza
