// What the files controllers ask of the torrent controller for their peers:
// new torrents, and what a loaded one is.

#include "files_controller/login_requisites.h"
#include "torrent/base_torrent_file.h"
#include "torrent/torrent_controller.h"

namespace zuza {

BaseTorrentFile* TorrentController::LoadTorrent(const TorrentLoadRequest& /*request*/) {
  // A TorrentFile (kind 1) is made, set up for the entry, started and added
  // here once it can start on its own; direct and archive torrents once they
  // exist.
  return nullptr;
}

LoadedTorrentInfo TorrentController::DescribeTorrent(const BaseTorrentFile& torrent) const {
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
