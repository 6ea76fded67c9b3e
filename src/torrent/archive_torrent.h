#pragma once
// ArchiveTorrent: the torrent that restores a file from its folder's archive
// instead of fetching it. Loading leases the archived copy of the entry's
// content hash (so that no other restore takes the same copy), checks on a
// disk worker that the copy is still what the archive recorded, and hands it
// to the files controller's post-download work, which moves it into the
// entry's place. It never loads metadata and never talks to peers.
//
// Threads: core message thread under the core lock, like every torrent; the
// disk check reads only the three archive values and writes only the check
// result, which the core thread reads in the completion that follows it.
// GetDataPath is read from disk workers too: archive_path is set before the
// check is queued and never changes afterwards.
//
// Lease: held from Load to destruction. A torrent whose entry ended up in
// place gives the copy's record up (its file left the archive); any other
// gives the lease back, leaving the copy listed.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "torrent/base_torrent_file.h"

namespace zuza {

class ArchiveTorrent final : public BaseTorrentFile {
 public:
  ArchiveTorrent(std::shared_ptr<TransferSettings> settings, SettingsView main_settings);
  ~ArchiveTorrent() override;

  // The restore: lease the copy, then check it on a disk worker.
  void OnMetadataLoaded() override;
  void Load() override;
  void Remove(std::string_view reason) override;
  void Tick() override {}
  void PrintState() override;
  bool WantsConnections() override { return false; }
  bool ShouldUnload() override { return GetRefCount() == 0; }
  void OnIncomingConnection(std::shared_ptr<PeerConnection> /*connection*/) override {}
  bool ConnectPeer(const std::shared_ptr<VavoPeer>& /*peer*/, TunnelledSocketOpener& /*discovery*/) override {
    return false;
  }
  void KillPeers(std::string_view /*reason*/) override {}
  std::vector<std::shared_ptr<VavoPeer>> GetConnections() const override { return {}; }
  TorrentKind GetKind() const override { return TorrentKind::kArchive; }
  uint64_t GetUnwrittenBytes() const override { return 0; }
  // The archived copy: what the post-download work moves into place.
  std::string GetDataPath() const override { return archive_path; }
  // The copy is the archive's until the restore succeeds.
  bool IsDataBorrowed() const override { return true; }

  // Empty until a copy is leased.
  std::string archive_path;
  int64_t archived_mtime = -1;
  int64_t archived_size = 0;
  // The archive's record of the leased copy; not owned, null without a
  // lease. Valid while leased: the archive never drops a leased record.
  VavoTrashFolder::DeletedFile* archive_record = nullptr;
  // The result of the disk check.
  int32_t check_error = 0;
  bool check_failed = false;

 private:
  // On a disk worker.
  void CheckArchivedCopy();
  // On the core thread, after the check.
  void OnCheckDone();
  // The archive the lease was taken from, while it is still the folder's;
  // null otherwise.
  VavoTrashFolder* LeasingArchive() const;
  // Whether the entry is in place from this copy: the post-download work
  // ended without error and the tree's entry is present locally.
  bool WasRestored() const;

  // The archive the copy was leased from; compared, never dereferenced,
  // unless it is still the folder's archive.
  const VavoTrashFolder* leased_from_ = nullptr;
};

}  // namespace zuza
