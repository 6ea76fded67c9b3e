#pragma once
// A writable folder in a temporary directory for the strategies' tests: its
// controller is set up but not initialised (the trees start empty and
// nothing is saved), its owner records what it hears, its key signs
// entries, the manager's event counter is counted here, and a recording
// torrent controller stands for the process's one. Entries of the
// tree and items found on disk are made from real files of the folder.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/bytevector.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/indexed_local_item.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "file_jobs/recording_torrent_controller.h"
#include "files/path_vector.h"
#include "files/vavo_file_info.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "permissions/fs_acl.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

class StrategyTest : public ::testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  StrategyTest() {
    listener_.record_remote_indexing_end = false;
    RegisterSettings(registered_.get());
    MakeController(key_, false);
  }
  ~StrategyTest() override { ReleaseController(); }

  // A controller of the folder set up anew with its own settings store, in
  // place of the one there is; the key, selective, the settings and the
  // kind (fc_type 5: an archive folder, as its owner makes it) decide its
  // strategy.
  void MakeController(std::shared_ptr<FolderKey> key, bool selective,
                      const std::function<void(TransferSettings&)>& configure = nullptr, int32_t fc_type = 0) {
    ReleaseController();
    auto settings = std::make_shared<TransferSettings>(registered_);
    if (configure) configure(*settings);
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(std::move(settings));
    context.set_next_event_id([this] { return ++event_id_; });
    context.set_torrent_controller(torrents_);
    controller_ = VavoFilesController::Create(MakeRunContext(context), fc_type);
    controller_->SetArchiveFolder(fc_type == 5);
    controller_->SetUpNew(dir_.path(), std::move(key), selective, &listener_, nullptr, {});
  }

  // Queuing messages posted to a core thread that is not running here keep
  // the controller alive past the test: it must not report to the test's
  // listener then.
  void ReleaseController() {
    if (controller_) controller_->SetListener(nullptr);
    controller_.reset();
  }

  FilesControllerStrategy& Strategy() { return *controller_->GetStrategy(); }

  // The file information of a path of the folder, as a stat finds it.
  VavoFileInfo InfoOf(const std::string& relative) const { return GetVavoFileInfo(dir_.Path(relative), 0); }

  // Local versions as the indexing builds them from what is on disk; the
  // data of a file or stream is all held.
  VavoFileEntry LocalFolder(const std::string& relative) {
    VavoFileEntry entry =
        VavoFileEntry::ConstructForPath(*key_, PathVector(relative), dir_.path(), EntryType::kFolder);
    entry.UpdateFromFileInfo(InfoOf(relative), PosixAclMode::kOff, true);
    entry.SetExistsOnDisk(true);
    return entry;
  }
  VavoFileEntry LocalFile(const std::string& relative) {
    VavoFileEntry entry = WithContent(relative, ContentsOf(dir_.Path(relative)), EntryType::kFile);
    entry.UpdateFromFileInfo(InfoOf(relative), PosixAclMode::kOff, true);
    return entry;
  }
  VavoFileEntry LocalStream(const std::string& file_relative, const std::string& name,
                            const std::string& contents) {
    return WithContent(file_relative + "/" + name, contents, EntryType::kStream);
  }

  // The item the indexing hands over for a local version, with the tree's
  // entry at its path.
  IndexedLocalItem ItemOf(const VavoFileEntry& local) {
    IndexedLocalItem item;
    item.path = dir_.Path(local.GetPath());
    item.path_vector = local.GetPathVector();
    item.local_entry = local;
    VavoNode* node = controller_->GetTree().FindNode(local.GetPath());
    item.tree_entry = node ? node->GetData() : nullptr;
    if (local.type != EntryType::kStream) item.info = InfoOf(local.GetPath());
    return item;
  }

  // Entries of the tree for what is on disk, their local copies recorded.
  VavoFileEntry* AddFolder(const std::string& relative) {
    dir_.MakeDirs(relative);
    return controller_->GetTree().AddEntry(LocalFolder(relative));
  }
  VavoFileEntry* AddFile(const std::string& relative, const std::string& contents) {
    dir_.WriteFile(relative, contents);
    VavoFileEntry entry = LocalFile(relative);
    entry.SetPVInfo(VavoFileEntry::PVInfo::FromFileInfo(InfoOf(relative), PosixAclMode::kOff));
    return controller_->GetTree().AddEntry(entry);
  }
  VavoFileEntry* AddStream(const std::string& file_relative, const std::string& name,
                           const std::string& contents) {
    VavoFileEntry entry = LocalStream(file_relative, name, contents);
    entry.SetPVInfo(VavoFileEntry::PVInfo::Build(entry, *key_, true));
    return controller_->GetTree().AddEntry(entry);
  }

  // Contents of one piece, with 32 bytes standing for their hash (the
  // length of the folder's hashes).
  VavoFileEntry WithContent(const std::string& relative, const std::string& contents, EntryType type) {
    ByteVector hash(32, 0);
    for (size_t i = 0; i < contents.size(); ++i) hash[i % hash.size()] ^= static_cast<uint8_t>(contents[i]);
    hash[31] ^= static_cast<uint8_t>(contents.size());
    VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
        *key_, PathVector(relative), dir_.path(), hash, 1, static_cast<int64_t>(contents.size()), type);
    entry.have_pieces = entry.total_pieces;
    return entry;
  }

  TempDir dir_;
  std::shared_ptr<TransferSettings> registered_ = std::make_shared<TransferSettings>(nullptr);
  // A version-4 secret: it signs.
  std::shared_ptr<FolderKey> key_ = UnmanagedFolderKey::Create(*VavoSecret::GenerateWithPrefixG());
  // The file-entry jobs the strategies make end here without running; the
  // end of remote work the controller reports each time is not looked at.
  RecordingFilesControllerListener listener_;
  uint64_t event_id_ = 0;
  std::shared_ptr<RecordingTorrentController> torrents_ = std::make_shared<RecordingTorrentController>();
  std::shared_ptr<VavoFilesController> controller_;
};

}  // namespace zuza
