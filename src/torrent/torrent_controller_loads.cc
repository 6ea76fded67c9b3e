// What the files controllers ask of the torrent controller for their peers:
// new torrents, and what a loaded one is.

#include <memory>

#include "content_index/global_storage_lookup.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "file_jobs/login_requisites.h"
#include "files_controller/vavo_files_controller.h"
#include "torrent/archive_torrent.h"
#include "torrent/base_torrent_file.h"
#include "torrent/direct_torrent.h"
#include "torrent/torrent_controller.h"
#include "torrent/torrent_file.h"

namespace zuza {

BaseTorrentFile* TorrentController::LoadTorrent(const TorrentLoadRequest& request) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!request.entry || !request.files) return nullptr;
  if (request.kind == TorrentKind::kArchive) return LoadArchiveTorrent(request);
  if (request.kind == TorrentKind::kDirect) return LoadDirectTorrent(request);
  if (request.kind != TorrentKind::kTorrentFile) return nullptr;
  auto torrent = std::make_unique<TorrentFile>(request.files->settings(), *request.files->GetRunContext());
  // Read by the set-up: a torrent that need not hash what it fetches does
  // not index lazily.
  torrent->hash_required = request.hashing;
  torrent->InitDownload(request.entry, request.files, global_storage_.lock(), request.listener);
  torrent->share_id = request.key_id;
  // Loading may end at once (no stored metadata, no database).
  return LoadAndAdd(std::move(torrent));
}

BaseTorrentFile* TorrentController::LoadDirectTorrent(const TorrentLoadRequest& request) {
  std::unique_ptr<DirectTorrent> torrent;
  if (request.direct_v2) {
    torrent = std::make_unique<DirectTorrent_v2>(request.files->settings(),
                                                 request.files->GetRunContext()->main_settings());
  } else {
    torrent = std::make_unique<DirectTorrent>(request.files->settings(),
                                              request.files->GetRunContext()->main_settings());
  }
  torrent->InitFromEntry(request.entry, request.files, request.listener);
  torrent->hash_required = request.hashing;
  torrent->share_id = request.key_id;
  // A seeding torrent starts reading its file; a downloading one waits for
  // ConnectPeer.
  return LoadAndAdd(std::move(torrent));
}

BaseTorrentFile* TorrentController::LoadArchiveTorrent(const TorrentLoadRequest& request) {
  auto torrent = std::make_unique<ArchiveTorrent>(request.files->settings(),
                                                  request.files->GetRunContext()->main_settings());
  torrent->InitFromEntry(request.entry, request.files, request.listener);
  torrent->share_id = request.key_id;
  // Without an archived copy the torrent removes itself at once; with one,
  // its check holds it until the copy is handed on or refused.
  return LoadAndAdd(std::move(torrent));
}

BaseTorrentFile* TorrentController::LoadAndAdd(std::unique_ptr<BaseTorrentFile> torrent) {
  BaseTorrentFile* loaded = torrent.get();
  torrent->Load();
  AddTorrent(std::move(torrent));
  return loaded;
}

LoadedTorrentInfo TorrentController::DescribeTorrent(const BaseTorrentFile& torrent) const {
  ZUZA_DCHECK_CORE_LOCKED();
  LoadedTorrentInfo info;
  info.tree_entry = torrent.entry_ref.Resolve();
  info.kind = torrent.GetKind();
  info.seeding = torrent.state == BaseTorrentFile::State::kSeed;
  info.removed = torrent.removed;
  info.post_download_work = torrent.state == BaseTorrentFile::State::kPostDownloadWork;
  info.has_error = torrent.error != nullptr;
  info.error_code = torrent.GetErrorCode();
  info.name = torrent.name;
  info.requisites = LoginRequisites::FromEntry(torrent.entry);
  return info;
}

}  // namespace zuza
