#include "manager/folder_views.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "file_jobs/read_file_block_job.h"
#include "files_controller/vavo_files_controller.h"
#include "folder_users/folder_users_controller.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "peers/vavo_peer.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "torrent/base_torrent_file.h"
#include "torrent/torrent_controller.h"
#include "transfer/base_transfer.h"
#include "transfer/transfer_counters.h"
#include "transfer/vavo_folder.h"

namespace zuza {

BaseTransfer* FolderViews::FindById(uint64_t id) const {
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers_) {
    if (transfer->GetId() == id) return transfer.get();
  }
  return nullptr;
}

std::vector<StatFolder> FolderViews::ListStatFolders() const {
  std::vector<StatFolder> folders;
  folders.reserve(transfers_.size());
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers_) {
    StatFolder& folder = folders.emplace_back();
    folder.id = transfer->GetId();
    folder.kind = static_cast<StatFolder::Kind>(transfer->GetTransferType());
    folder.path = transfer->GetPath();
    folder.job_state = transfer->GetJobState();
    folder.pending_delete = transfer->IsPendingDelete();
    for (const std::shared_ptr<VavoPeer>& peer : transfer->GetPeers()) {
      folder.peers.push_back({
          .has_address = peer->GetCurrentAddress().port != 0,
          .relayed = peer->GetTransport() == TRANSPORT::RELAY,
          .downloading = peer->GetDownloadDifference() != 0 && peer->GetSpeedMeter().GetDownSpeed() != 0,
          .uploading = peer->GetUploadDifference() != 0 && peer->GetSpeedMeter().GetUpSpeed() != 0,
      });
    }
  }
  return folders;
}

std::vector<StatFolder> FolderViews::ListSnapshotFolders() const {
  std::vector<StatFolder> folders = ListStatFolders();
  for (size_t i = 0; i < folders.size() && i < transfers_.size(); ++i)
    DescribeForUsageStatistics(*transfers_[i], folders[i]);
  return folders;
}

void FolderViews::DescribeForUsageStatistics(const BaseTransfer& transfer, StatFolder& folder) {
  for (const std::shared_ptr<VavoPeer>& peer : transfer.GetPeers()) {
    folder.peer_records.push_back({
        .peer_id = peer->GetPeerID().bytes(),
        .user_id = peer->GetUserId(),
        .last_data_time = static_cast<int64_t>(std::max(peer->GetLastDataSent(), peer->GetLastDataRecv())),
    });
  }
  folder.service_folder = transfer.IsServiceFolder();
  const auto* vavo_folder = dynamic_cast<const VavoFolder*>(&transfer);
  folder.selective = vavo_folder && vavo_folder->IsSelective();
  folder.file_count = transfer.GetSizeStats().TotalFolderSize().GetFiles();
  if (const std::shared_ptr<FolderKey>& key = transfer.GetKey(); key && !key->IsManaged()) {
    if (const std::shared_ptr<VavoSecret> secret = key->GetSecret())
      folder.secret_type = static_cast<int32_t>(secret->GetType());
  }
  if (const std::shared_ptr<FolderUsersController> users = transfer.CreateUsersController()) {
    if (const std::shared_ptr<FolderUser>& self = users->GetSelf())
      folder.own_access = static_cast<int32_t>(self->GetAccessType());
  }
  folder.job_type = transfer.GetJobType();
  if (transfer.IsTransferJob()) folder.job_status = static_cast<int32_t>(transfer.GetTransferStatus());
}

std::vector<BaseTransfer*> FolderViews::ListFolders() const {
  std::vector<BaseTransfer*> folders;
  folders.reserve(transfers_.size());
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers_) {
    if (transfer) folders.push_back(transfer.get());
  }
  return folders;
}

std::string FolderViews::GetPath(const BaseTransfer& folder) const {
  return folder.GetPath();
}

std::optional<int64_t> FolderViews::GetDriveId(const BaseTransfer& folder) const {
  const std::shared_ptr<VavoFilesController>& files = folder.GetFilesController();
  if (!files) return std::nullopt;
  return files->GetDriveId();
}

bool FolderViews::IsArchiveEnabled(const BaseTransfer& folder) const {
  const std::shared_ptr<VavoFilesController>& files = folder.GetFilesController();
  return files && files->IsArchiveEnabled();
}

const VavoFileEntry* FolderViews::FindEntry(const BaseTransfer& folder, std::string_view path) const {
  const std::shared_ptr<VavoFilesController>& files = folder.GetFilesController();
  return files ? files->FindEntry(path) : nullptr;
}

void FolderViews::RecheckDiskSpace(BaseTransfer& folder, const SpaceCheck& check) {
  folder.CheckDiskSpace(check);
}

void FolderViews::UnloadTorrents(const TorrentPick& pick, std::string_view reason) {
  if (!torrents_) return;
  torrents_->UnloadWhere(
      [&pick](const BaseTorrentFile& torrent) {
        std::optional<int64_t> drive_id;
        if (torrent.controller) drive_id = torrent.controller->GetDriveId();
        return pick({.name = torrent.name, .drive_id = drive_id});
      },
      reason);
}

LoggedFolders::Folder FolderViews::Describe(const BaseTransfer& folder) const {
  return {.id = folder.GetId(),
          .display_name = folder.GetDisplayName(),
          .path = folder.GetPath(),
          .hidden = folder.IsHidden(),
          .transfer_job = folder.IsTransferJob()};
}

IndexedFolders::Folder FolderViews::DescribeForIndex(const BaseTransfer& folder) const {
  return {.id = folder.GetId(),
          .transfer_job = folder.IsTransferJob(),
          .deduplication = folder.GetSettings()->Get<bool>(kFileDeduplication)};
}

bool FolderViews::ReadCopy(uint64_t folder_id, const std::string& path, const ByteVector& hash,
                           uint64_t block_size, GlobalStorageLookup::LookupCallback callback) {
  const BaseTransfer* folder = FindById(folder_id);
  if (!folder || !folder->GetFilesController()) return false;
  return ReadLocalCopy(*folder->GetFilesController(), path, hash, block_size, std::move(callback));
}

}  // namespace zuza
