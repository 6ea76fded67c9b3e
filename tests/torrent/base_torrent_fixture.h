#pragma once
// Torrents of a real folder: a files controller with its real database on the
// real core message thread, disk I/O and worker pool, reporting to a
// recording owner, with a recording torrent controller installed in its run
// context. Test torrents are made from entries of the folder's tree; make,
// use and destroy them on the core thread (OnCore), as the system does.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/run_context.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "file_jobs/torrent_controller_interface.h"
#include "files/path_vector.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "jobs/job_activity_monitor.h"
#include "settings/transfer_settings.h"
#include "torrent/test_torrent.h"

namespace zuza {

// Writes down the torrents it is asked to delete; a load is answered by
// on_load when the test set it; answers nothing else.
class RecordingTorrentController final : public TorrentControllerInterface {
 public:
  bool RemoveTorrent(const VavoFileEntry* /*entry*/, std::string_view /*reason*/) override { return false; }
  BaseTorrentFile* FindTorrent(const VavoFileEntry* /*entry*/) const override { return nullptr; }
  BaseTorrentFile* FindTorrentByPath(std::string_view /*path*/) const override { return nullptr; }
  uint64_t FindValueByKey(int64_t /*drive_id*/) const override { return 0; }
  bool HasTorrentsForShare(std::span<const uint8_t> /*share_id*/) const override { return false; }
  void SetPriorityForShare(int32_t /*priority*/, std::span<const uint8_t> /*share_id*/) override {}
  void UnloadByShareId(std::span<const uint8_t> /*share_id*/) override {}
  void TryDelete(BaseTorrentFile* torrent) override {
    try_deletes.push_back(torrent);
    refs_at_try_delete.push_back(torrent->GetRefCount());
  }
  BaseTorrentFile* LoadTorrent(const TorrentLoadRequest& request) override {
    return on_load ? on_load(request) : nullptr;
  }
  LoadedTorrentInfo DescribeTorrent(const BaseTorrentFile& /*torrent*/) const override { return {}; }
  uint64_t CountUploadingTorrents() const override { return 0; }
  size_t GetTorrentCount() const override { return 0; }
  size_t CountActiveDownloads() const override { return 0; }
  int32_t GetMaxPriority() const override { return std::numeric_limits<int32_t>::min(); }

  std::function<BaseTorrentFile*(const TorrentLoadRequest&)> on_load;
  std::vector<BaseTorrentFile*> try_deletes;
  // The torrent's fs_refs when it was asked to be deleted.
  std::vector<int32_t> refs_at_try_delete;
};

// The recording owner, keeping the error objects of the torrent reports.
class TorrentReportsListener final : public RecordingFilesControllerListener {
 public:
  struct Report {
    BaseTorrentFile* torrent = nullptr;
    VavoFileEntry* entry = nullptr;
    std::shared_ptr<BaseFileEntryError> error;
  };

  void OnTorrentUnloaded(VavoFileEntry* entry, const std::shared_ptr<BaseFileEntryError>& error) override {
    RecordingFilesControllerListener::OnTorrentUnloaded(entry, error);
    unloads.push_back({nullptr, entry, error});
  }
  void OnTorrentError(BaseTorrentFile* torrent, const std::shared_ptr<BaseFileEntryError>& error) override {
    RecordingFilesControllerListener::OnTorrentError(torrent, error);
    errors.push_back({torrent, nullptr, error});
  }

  std::vector<Report> unloads;
  std::vector<Report> errors;
};

class BaseTorrentTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("folder");
    std::shared_ptr<RunContext> context = ControllerRunContext(std::make_shared<TransferSettings>(root_settings_));
    context->set_torrent_controller(torrents_);
    folder_ = VavoFilesController::Create(context, 0);
    InitNewFolder(*folder_, root_, key_, activity_monitor_);
    WaitUntilControllerIdle(*folder_);
    OnCore([&] { folder_->SetListener(&owner_); });
  }

  void TearDown() override {
    // Unload notices of the torrents destroyed last reach the owner first.
    SyncWithMessageThread();
    StopAndWait(folder_);
    folder_.reset();
    FilesControllerDbTest::TearDown();
  }

  // A created file of this device in the tree, with content when hash is
  // not empty; on the core thread.
  VavoFileEntry* AddTreeFile(const std::string& path, std::span<const uint8_t> hash = {}, uint32_t pieces = 0,
                             int64_t size = 0) {
    VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
        *folder_->GetFolderKey(), PathVector(path), folder_->GetRootPath(), hash, pieces, size,
        EntryType::kFile);
    entry.state = EntryState::kCreated;
    return folder_->InsertEntry(entry);
  }

  // A torrent of the entry, initialised as the files controller does; on
  // the core thread.
  std::unique_ptr<TestTorrent> MakeTorrent(VavoFileEntry* tree_entry) {
    auto torrent = std::make_unique<TestTorrent>(folder_->settings());
    torrent->InitFromEntry(tree_entry, folder_, nullptr);
    return torrent;
  }

  // Destroys the torrent on the core thread and lets its unload notice run.
  void DestroyOnCore(std::unique_ptr<TestTorrent>& torrent) {
    OnCore([&] { torrent.reset(); });
    SyncWithMessageThread();
  }

  std::string root_;
  std::shared_ptr<FolderKey> key_ = SecretKey();
  // The folder's jobs and long work report here, as to a folder transfer's.
  std::shared_ptr<JobActivityMonitor> activity_monitor_ = std::make_shared<JobActivityMonitor>(600);
  std::shared_ptr<RecordingTorrentController> torrents_ = std::make_shared<RecordingTorrentController>();
  TorrentReportsListener owner_;
  std::shared_ptr<VavoFilesController> folder_;
};

}  // namespace zuza
