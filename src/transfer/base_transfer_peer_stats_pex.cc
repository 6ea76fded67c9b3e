// BaseTransfer's reaction to peer exchange: a peer listed other devices that
// hold a file; those usable now are connected to the file's loaded torrent.

#include <cstdint>
#include <memory>

#include "base/log.h"
#include "core/core_sequence.h"
#include "discovery/peers_policy.h"
#include "discovery/vavo_discovery.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/torrent_controller_interface.h"
#include "torrent/base_torrent_file.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"

namespace zuza {

namespace {

// Still to be fetched, and not given up on.
bool IsDownloadable(const VavoFileEntry* entry) {
  return entry && entry->HasContent() && entry->IsWantedForDownload() && entry->IsCreated(true) &&
         !entry->IsPresentLocally(true) && !entry->HasFlag(VavoFileEntry::kDlFailed);
}

}  // namespace

void BaseTransfer::OnPexPeers(const VavoFileEntryRef& entry_ref, const PeerID& sender,
                              std::span<const PeerID> peers) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!folder_state_->CanDownload() || !files_controller_ || !files_controller_->IsInitialized()) return;
  VavoFileEntry* entry = entry_ref.Get();
  if (!IsDownloadable(entry)) {
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: PEX - file not downloadable", &GetLogKey(),
                    unsigned{sender.ShortId()});
    return;
  }
  // A list never loads a torrent: it only widens one that is already
  // fetching the file.
  const std::shared_ptr<TorrentControllerInterface> torrents = run_context_->torrent_controller();
  for (const PeerID& id : peers) {
    const unsigned short_id = id.ShortId();
    const std::shared_ptr<VavoPeer> peer = FindPeer(id);
    if (!peer || peer->GetCurrentAddress().port == 0 || peer->IsChoked() || !peers_policy_->IsPeerAllowed(id)) {
      LogMaskedStrict(kLogCore, "SF[%O] [%04X]: PEX - no valid peer", &GetLogKey(), short_id);
      continue;
    }
    if (!peer->CanStartDownload()) {
      LogMaskedStrict(kLogCore, "SF[%O] [%04X]: PEX - peer busy", &GetLogKey(), short_id);
      continue;
    }
    if (peer->IsDownloading(*entry)) continue;
    BaseTorrentFile* torrent = torrents ? torrents->FindTorrent(entry) : nullptr;
    if (!torrent || !torrent->WantsConnections()) continue;
    const std::unique_ptr<StringSerializable> path = entry->GetPathFmt();
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: PEX going to connect to %A for file %O", &GetLogKey(), short_id,
                    &peer->GetCurrentAddress(), path.get());
    if (discovery_ && torrent->ConnectPeer(peer, *discovery_)) {
      peer->AddToDownloading(*entry);
      peer->SetBytesQueued(peer->GetBytesQueued() + entry->size);
    } else {
      LogMaskedStrict(kLogCore, "SF[%O] [%04X]: PEX connection refused", &GetLogKey(), short_id);
    }
  }
}

}  // namespace zuza
