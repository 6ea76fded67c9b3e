// A torrent file's life cycle: how it starts, its errors, its once-a-second
// tick, whether it is idle, may be unloaded or wants more peers, and the work
// each state starts.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "core/core_sequence.h"
#include "entry_errors/file_entry_error.h"
#include "files/disk_buffer.h"
#include "files_controller/vavo_files_controller.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "torrent/download_chunks.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/initial_recheck_job.h"
#include "torrent/peer_connection.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

// Up to this many pieces a file is fetched from one unchoked peer at a time.
constexpr uint64_t kPiecesForOnePeer = 7;

// The folder setting's default, for a torrent made without settings.
constexpr int64_t kDefaultInactiveTimeout = 300;
constexpr int32_t kDefaultPeerInactiveTimeout = 300;
constexpr int32_t kDefaultPeerInactiveSyncedTimeout = 30;

// Seconds from then to now, in the 32-bit signed arithmetic the time-outs
// compare in.
int32_t SecondsSince(int64_t then) {
  return static_cast<int32_t>(static_cast<uint32_t>(CachedNowSeconds.load(std::memory_order_relaxed)) -
                              static_cast<uint32_t>(then));
}

}  // namespace

void TorrentFile::Load() {
  ZUZA_DCHECK_CORE_LOCKED();
  LoadMetadata();
}

void TorrentFile::OnMetadataLoaded() {
  ZUZA_DCHECK_CORE_LOCKED();
  if ((flags & kHasMetadata) == 0 && (flags & kMetadataWanted) != 0) {
    ChangeState(State::kRecMetadata);
    return;
  }
  // Data may already be on disk: the recheck finds out before anything is
  // fetched.
  if (!lazy_indexing || entry.IsPresentLocally(true) || have_count != 0) {
    StartRecheck();
    return;
  }
  ChangeState(State::kDownload);
}

void TorrentFile::StartRecheck() {
  ZUZA_DCHECK_CORE_LOCKED();
  SetState(State::kRecheck);
  // Only before any download: a piece being fetched would be judged against
  // a suffix the recheck may still cut.
  LOG_ASSERT(partial_pieces.empty());
  auto completion = [this](RecheckResult result) { OnRecheckCompleted(std::move(result)); };
  QueueDiskJob(
      TorrentJobPtr(new InitialRecheckJob(this, entry, owner_entry, controller, std::move(completion))),
      false);
}

void TorrentFile::OnRecheckCompleted(RecheckResult result) {
  ZUZA_DCHECK_CORE_LOCKED();
  recheck_result = std::move(result);
  if (recheck_result.error != 0) {
    if (recheck_result.error_object) {
      SetFileEntryErrorInternal(recheck_result.error_object);
    } else if (!error) {
      SetFileEntryErrorInternal(std::make_shared<RecheckFileEntryError>(static_cast<int32_t>(recheck_result.error),
                                                                        recheck_result.suffix_exists));
    }
    if (recheck_result.rejected && controller) {
      if (VavoFileEntry* live = entry_ref.Resolve()) {
        if (live->HasFlag(VavoFileEntry::kSuffixOnStream)) {
          controller->NotifyEntryUpdated(live);
        } else {
          controller->MarkEntryChangedOnDisk(live);
        }
      }
    }
    return;
  }
  const bool present = entry.IsPresentLocally(true);
  const bool claims_pieces = HaveCountOf(entry) != 0;
  if (!present && claims_pieces && !recheck_result.suffix_exists) {
    // The pieces the entry claims were in the suffix file, which is gone.
    if (VavoFileEntry* live = entry_ref.Resolve(); live && controller) controller->NotifyEntryUpdated(live);
    Log("missing or broken suffix file");
    if (!error) SetFileEntryErrorInternal(std::make_shared<RecheckFileEntryError>(2, true));
    return;
  }
  if (present) {
    ChangeState(State::kSeed);
    return;
  }
  if (!recheck_result.suffix_exists) {
    ChangeState(State::kLookupLocalCopy);
    return;
  }
  if (partial_pieces.empty() && !claims_pieces) {
    ChangeState(State::kRecheck);
    return;
  }
  LoadPartialPieces();
  for (const std::unique_ptr<DownloadPiece>& download : partial_pieces) {
    const uint64_t piece = download->index;
    ClearPieceBit(unstarted_bits, piece);
    SetRequestable(piece);
    piece_states[piece].flags |= PieceState::kDownloading;
    piece_states[piece].download = download.get();
    // Stored chunks are trusted unread: a piece with all of them is checked
    // now, as a downloaded one would be.
    if (download->unrequested != 0) continue;
    QueueHashJob(piece * piece_length, storage->GetPieceLength(piece), nullptr, FileStorageFileType::kSuffix,
                 [this, piece](const ByteVector& hash, uint32_t error, std::shared_ptr<DiskBuffer> /*buffer*/) {
                   PieceHashed(piece, hash, error);
                 });
  }
  ChangeState(State::kDownload);
}

void TorrentFile::SetFileEntryErrorInternal(std::shared_ptr<BaseFileEntryError> new_error) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (error || !new_error) return;
  unload_when_idle = true;
  KillPeers("");
  BaseTorrentFile::SetFileEntryErrorInternal(std::move(new_error));
}

void TorrentFile::Tick() {
  ZUZA_DCHECK_CORE_LOCKED();
  CheckInactivityTimeout();
  if (removed) return;
  const int32_t inactive =
      settings ? settings->Get<int32_t>(kPeerInactiveTimeout) : kDefaultPeerInactiveTimeout;
  const int32_t inactive_synced =
      settings ? settings->Get<int32_t>(kPeerInactiveSyncedTimeout) : kDefaultPeerInactiveSyncedTimeout;
  // A copy holds every connection for its step: a disconnect may drop the
  // other references, and KillPeers may empty the list meanwhile.
  const std::vector<std::shared_ptr<PeerConnection>> walk(connections.begin(), connections.end());
  for (const std::shared_ptr<PeerConnection>& connection : walk) {
    if (connection->IsLoggedIn() && SecondsSince(connection->last_activity) > inactive) {
      // Requests still unanswered after that long: the tunnel lost its
      // place, and every other stream on it waits in vain too.
      if (connection->socket && connection->AwaitsAnswer(*connection->socket)) {
        connection->CloseTunnel(VAVO_ERROR::SE_NET_TIMEOUT,
                                "no answer to requests within " + std::to_string(inactive) + " s");
      }
      connection->Disconnect("Timeout due to inactivity", true);
    } else if (connection->IsLoggedIn()) {
      connection->OnTick();
      if (SecondsSince(connection->last_activity) > inactive_synced) connection->CheckUseful();
    }
    if (connection->IsClosed()) connections.remove(connection);
  }
  for (auto it = pending_connections.begin(); it != pending_connections.end();) {
    if ((*it)->IsClosed()) {
      Log("Removing pending PC[%p]", static_cast<const void*>(it->get()));
      it = pending_connections.erase(it);
    } else {
      ++it;
    }
  }
}

bool TorrentFile::IsActive() const {
  ZUZA_DCHECK_CORE_LOCKED();
  const int64_t timeout =
      settings ? settings->Get<int32_t>(kTorrentInactiveTimeout) : kDefaultInactiveTimeout;
  return CachedNowSeconds.load(std::memory_order_relaxed) - last_activity <= timeout;
}

bool TorrentFile::HasInactivityTimeout() const {
  return true;
}

bool TorrentFile::ShouldUnload() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!IsActive()) {
    Log("unloading torrent by timeout");
    return true;
  }
  if (!connections.empty()) return false;
  if (!storage || GetRefCount() > 0) return false;
  return unload_when_idle;
}

uint32_t TorrentFile::CountUnchokedConnections() const {
  ZUZA_DCHECK_CORE_LOCKED();
  uint32_t count = 0;
  for (const std::shared_ptr<PeerConnection>& connection : connections) {
    if (connection->peer && !connection->peer->IsChoked()) ++count;
  }
  return count;
}

bool TorrentFile::WantsConnections() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state > State::kDownload || removed || error) return false;
  return CountUnchokedConnections() == 0 || piece_count > kPiecesForOnePeer;
}

void TorrentFile::ChangeState(State new_state) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (removed) return;
  SetState(new_state);
  switch (new_state) {
    case State::kLookupLocalCopy:
      CheckGlobalCache();
      break;
    case State::kPostDownloadWork:
      Log("performing postdownloadwork right after start - have all pieces");
      SetupPostDownloadWork(false);
      break;
    case State::kRecheck:
      BeginRecheck();
      break;
    case State::kRecMetadata:
    case State::kDownload:
    case State::kSeed:
    {
      const std::vector<std::shared_ptr<PeerConnection>> walk(connections.begin(), connections.end());
      for (const std::shared_ptr<PeerConnection>& connection : walk) {
        if (!connection->IsLoggedIn()) continue;
        unload_when_idle = true;
        connection->OnTick();
      }
      ConnectPendingPeers();
      break;
    }
    case State::kNone:
    case State::kLoad:
    case State::kLoaded:
    case State::kVerifyData:
      break;
  }
}

}  // namespace zuza
