#pragma once
// Torrent files on a real folder: a files controller set up (not
// initialised) for a temporary folder, with a recording owner, entries of its
// tree, and a disk cache that the torrents take from their run context.
// Storage with part limits: install a ScopedPartLimitsStorage, then Remake.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/message_thread.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "disk_cache/disk_io_cache.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files/path_vector.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "settings/transfer_settings.h"
#include "support/temp_dir.h"
#include "torrent/torrent_file.h"

namespace zuza {

// The many-peer kind; it writes down the reasons it was asked to drop its
// peers with, then drops them.
class TestTorrentFile : public TorrentFile {
 public:
  using TorrentFile::TorrentFile;

  void KillPeers(std::string_view reason) override {
    kill_reasons.emplace_back(reason);
    TorrentFile::KillPeers(reason);
  }

  std::vector<std::string> kill_reasons;
};

// Local storage that uploads files in parts of at least min_part bytes, at
// most max_parts of them (-1: any number), as object stores do.
class PartLimitsBridge final : public FSBridgeImpl {
 public:
  PartLimitsBridge(std::string root, int64_t min_part, int64_t max_parts)
      : FSBridgeImpl(std::move(root)), min_part_(min_part), max_parts_(max_parts) {}

  int64_t MinPartSize() const override { return min_part_; }
  int64_t MaxPartCount() const override { return max_parts_; }

 private:
  int64_t min_part_;
  int64_t max_parts_;
};

class ScopedPartLimitsStorage {
 public:
  ScopedPartLimitsStorage(int64_t min_part, int64_t max_parts) {
    SetFSBridgeFactory([min_part, max_parts](const std::string& root) -> std::shared_ptr<FSBridgeImplBase> {
      return std::make_shared<PartLimitsBridge>(root, min_part, max_parts);
    });
  }
  ~ScopedPartLimitsStorage() { SetFSBridgeFactory(nullptr); }
  ScopedPartLimitsStorage(const ScopedPartLimitsStorage&) = delete;
  ScopedPartLimitsStorage& operator=(const ScopedPartLimitsStorage&) = delete;
};

class TorrentFileTest : public ::testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  TorrentFileTest() { Remake(); }
  ~TorrentFileTest() override { controller_->SetListener(nullptr); }

  // A new controller and settings store, made under the storage installed
  // now.
  void Remake() {
    if (controller_) controller_->SetListener(nullptr);
    settings_ = MakeTestFolderSettings();
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(settings_);
    controller_ = VavoFilesController::Create(MakeRunContext(context), 0);
    controller_->SetUpNew(dir_.path(), SecretKey(), false, &owner_, nullptr, {});
  }

  // A created file (or stream) of this device with content and a 20-byte
  // content hash unless hashless; inserted into the tree. It holds have
  // pieces, recorded in bits when given.
  VavoFileEntry* AddFile(const std::string& path, int64_t size, uint32_t pieces, uint32_t have = 0,
                         std::optional<std::vector<uint8_t>> bits = std::nullopt, bool hashless = false,
                         EntryType type = EntryType::kFile) {
    const std::vector<uint8_t> hash(hashless ? 0 : 20, 0xAB);
    VavoFileEntry made = VavoFileEntry::ConstructForPathWithContent(
        *controller_->GetFolderKey(), PathVector(path), controller_->GetRootPath(), hash, pieces, size, type);
    made.state = EntryState::kCreated;
    VavoFileEntry* inserted = controller_->InsertEntry(made);
    if (inserted && have != 0) {
      if (bits) {
        EXPECT_TRUE(inserted->UpdateHavePieces(have, std::span<const uint8_t>(*bits)));
      } else {
        EXPECT_TRUE(inserted->UpdateHavePieces(have, std::nullopt));
      }
    }
    return inserted;
  }

  // A torrent for the tree's entry, set up; before that it is put in state
  // when one is given.
  std::unique_ptr<TestTorrentFile> MakeTorrent(VavoFileEntry* tree_entry,
                                               std::optional<BaseTorrentFile::State> state = std::nullopt) {
    RunContext context{SettingsView(g_main_settings)};
    context.set_disk_cache(cache_);
    auto torrent = std::make_unique<TestTorrentFile>(settings_, context);
    if (state) torrent->SetState(*state);
    torrent->InitDownload(tree_entry, controller_, nullptr, nullptr);
    return torrent;
  }

  // A torrent's error notice is posted to the core thread, which these tests
  // do not run; dropping what is queued gives back the torrents' references
  // the notices hold.
  static void DropQueuedNotices() { GetVavoMessageThread()->DropPendingMessages(); }

  // The "OnEntryPiecesChanged" reports since the last call.
  std::vector<std::string> TakePieceReports() {
    std::vector<std::string> reports;
    for (const std::string& call : owner_.calls) {
      if (call.starts_with("OnEntryPiecesChanged")) reports.push_back(call);
    }
    owner_.calls.clear();
    return reports;
  }

  TempDir dir_;
  RecordingFilesControllerListener owner_;
  std::shared_ptr<DiskIOCache> cache_ = std::make_shared<DiskIOCache>();
  std::shared_ptr<TransferSettings> settings_;
  std::shared_ptr<VavoFilesController> controller_;
};

}  // namespace zuza
