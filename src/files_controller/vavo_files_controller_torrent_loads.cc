// When a torrent may be loaded for an entry of the folder, and which torrent
// a peer that asks for a file is given. The torrents themselves are made and
// described by the torrent controller, reached through its interface.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/log.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "entries/vavo_encrypted_file_tree.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/login_requisites.h"
#include "file_jobs/torrent_controller_interface.h"
#include "file_jobs/traffic_stat_listener.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"

namespace zuza {

bool VavoFilesController::CanLoadTorrent(VavoFileEntry* entry, BaseTorrentFile* loaded) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (IsStopped() || mutex_file_.GetState() != VAVO_ERROR::SE_NO_ERROR || !entry) return false;
  const char* refusal = nullptr;
  if (!entry->IsCreated(true)) {
    refusal = "file should not exists";
  } else if (!entry->IsFileOrStream() || entry->size <= 0) {
    refusal = "file type can't be downloaded";
  } else if (entry->HasFlag(VavoFileEntry::kIgnored)) {
    refusal = "file is in ignore list";
  } else if (entry->HasFlag(VavoFileEntry::kPendingDiskOperation)) {
    refusal = "has fs error";
  } else if (entry->HasFlag(VavoFileEntry::kForceUpdate)) {
    refusal = "file is about to be re-indexed";
  }
  if (refusal) {
    LogLine("FC[%O]: skipping load torrent for file %O - %s", GetLogKey(), entry->GetPathFmt().get(), refusal);
    return false;
  }
  if (loaded) return true;
  const std::shared_ptr<TorrentControllerInterface> torrents = run_context_->torrent_controller();
  if (!entry->IsPresentLocally(true)) {
    // A download must fit on the drive beside what the loaded torrents
    // still have to write there.
    const RunContext::DiskSpaceCheck& fits = run_context_->check_disk_space();
    const int64_t drive = GetDriveId();
    const uint64_t torrents_unwritten = torrents ? torrents->FindValueByKey(drive) : 0;
    const uint64_t entry_unwritten = static_cast<uint64_t>(std::max<int64_t>(entry->GetUnwrittenBytes(), 0));
    if (fits && !fits(drive, torrents_unwritten + entry_unwritten)) {
      LogLine("FC[%O]: skipping load torrent for file %O - no disk space, tf_unwritten = %Lu, fe_unwritten = %Lu",
              GetLogKey(), entry->GetPathFmt().get(), torrents_unwritten, entry_unwritten);
      listener_->OnNotEnoughDiskSpace(entry, entry_unwritten);
      return false;
    }
  } else {
    const int32_t max_uploads =
        run_context_->main_settings()->max_active_uploads.load(std::memory_order_relaxed);
    const uint64_t uploads = torrents ? torrents->CountUploadingTorrents() : 0;
    if (max_uploads >= 0 && uploads >= static_cast<uint64_t>(max_uploads)) {
      LogLine("FC[%O]: skipping load torrent for file %O - max number of uploads reached (%d/%d)", GetLogKey(),
              entry->GetPathFmt().get(), static_cast<int32_t>(uploads), max_uploads);
      return false;
    }
  }
  if (settings()->Get<bool>(kFsReadOnly) && !entry->IsPresentLocally(true)) {
    LogLine("FC[%O]: skipping load torrent for file %O - it doesn't exists locally on R/O file system", GetLogKey(),
            entry->GetPathFmt().get());
    return false;
  }
  return true;
}

BaseTorrentFile* VavoFilesController::LoadTorrent(VavoFileEntry* entry, TorrentKind kind, uint32_t option_flags) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!CanLoadTorrent(entry, nullptr)) return nullptr;
  const std::shared_ptr<TorrentControllerInterface> torrents = run_context_->torrent_controller();
  if (!torrents) return nullptr;
  TorrentLoadRequest request;
  request.kind = kind;
  request.entry = entry;
  request.files = shared_from_this();
  // The owner reports traffic when it implements the statistics listener.
  if (listener_ && !listener_->IsDeletePending()) request.listener = dynamic_cast<TrafficStatListener*>(listener_);
  request.hashing = entry->file_hash.IsEmpty() ? ShouldOwnerHashFile(entry) : true;
  request.direct_v2 = (option_flags & kLoadDirectV2) != 0;
  GetKeyIdBytes(&request.key_id);
  BaseTorrentFile* torrent = torrents->LoadTorrent(request);
  // The being-downloaded mark: the scheduler keeps such an entry off the
  // trash and the cleanup of unfinished files knows its download file; the
  // post-download job clears it. It is no change of the entry to save.
  if (torrent && !entry->IsPresentLocally(true)) entry->SetDirectTransfer(true);
  return torrent;
}

BaseTorrentFile* VavoFilesController::GetTorrentForPeer(VavoFileEntry* entry, const LoginRequisites& requisites,
                                                        TorrentKind kind, uint32_t option_flags) {
  if (!entry) return nullptr;
  const std::shared_ptr<TorrentControllerInterface> torrents = run_context_->torrent_controller();
  BaseTorrentFile* loaded = torrents ? torrents->FindTorrentByPath(entry->GetPathOnDisk()) : nullptr;
  if (!CanLoadTorrent(entry, loaded)) return nullptr;
  const std::string path = entry->GetPath();
  if (option_flags == 0 && entry->file_hash.IsEmpty() && IsLazyIndexing()) {
    if (loaded) return nullptr;
    ForceIndexCounter counter;
    ForceIndexFile(entry, counter);
    return nullptr;
  }
  if (requisites.DiffersFrom(*entry)) {
    LogLine("FC[%O]: won't load torrent for file \"%s\", wrong login requisites", GetLogKey(), path.c_str());
    return nullptr;
  }
  const bool present = entry->IsPresentLocally(true);
  if (!present && !settings()->Get<bool>(kSeedPartiallyCompletedFiles)) {
    LogLine("FC[%O]: won't load torrent for file \"%s\", can't seend incomplete files", GetLogKey(), path.c_str());
    return nullptr;
  }
  if (kind == TorrentKind::kDirect && !present) {
    LogLine("FC[%O]: won't load direct torrent for file \"%s\", does not exist locally", GetLogKey(), path.c_str());
    return nullptr;
  }
  if (loaded) {
    const LoadedTorrentInfo info = torrents->DescribeTorrent(*loaded);
    const auto* key = GetLogKey();
    if (info.tree_entry != entry) {
      LogLine("FC[%O]: won't connect peer to torrent %O, this path is used by another share", key,
              entry->GetPathFmt().get());
    } else if (info.kind == TorrentKind::kDirect && !info.seeding) {
      LogLine("FC[%O]: won't connect peer to non-seeding direct torrent %O", key, entry->GetPathFmt().get());
    } else if (info.kind != kind) {
      LogLine("FC[%O]: won't connect peer to torrent %O, type mismatch", key, entry->GetPathFmt().get());
    } else if (info.removed) {
      LogLine("FC[%O]: won't connect peer to torrent %O in deleted state", key, entry->GetPathFmt().get());
    } else if (info.post_download_work) {
      LogLine("FC[%O]: won't connect peer to torrent \"%s\" in post download work state", key, info.name.c_str());
    } else if (info.has_error) {
      LogLine("FC[%O]: won't connect peer to torrent \"%s\" with error %d", key, info.name.c_str(), info.error_code);
    } else if (!(info.requisites == requisites)) {
      LogLine("FC[%O]: won't connect peer to torrent \"%s\", invalid login requisites", key, info.name.c_str());
    } else {
      return loaded;
    }
    return nullptr;
  }
  LogLine("FC[%O]: load torrent request, will try to load torrent for file %O", GetLogKey(),
          entry->GetPathFmt().get());
  return LoadTorrent(entry, kind, option_flags);
}

BaseTorrentFile* VavoFilesController::GetTorrentForPeerByHash(const LoginRequisites& requisites, TorrentKind kind) {
  VavoFileEntry* entry = FindEntryByInfoHash(requisites.i);
  if (!entry) return nullptr;
  return GetTorrentForPeer(entry, requisites, kind, 0);
}

BaseTorrentFile* VavoFilesController::GetTorrentForPeerByPath(std::string_view path, const LoginRequisites& requisites,
                                                              TorrentKind kind, bool in_encrypted_tree,
                                                              uint32_t option_flags) {
  if (path.empty()) return nullptr;
  const VavoFileEntryTree* tree = in_encrypted_tree ? encrypted_tree_.get() : entry_tree_.get();
  if (!tree) return nullptr;
  VavoNode* node = FindNode(*tree, PathVector(path));
  VavoFileEntry* entry = node ? node->GetData() : nullptr;
  if (!entry) return nullptr;
  return GetTorrentForPeer(entry, requisites, kind, option_flags);
}

}  // namespace zuza
