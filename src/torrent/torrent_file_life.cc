// A torrent file's life cycle: how it starts, its errors, its once-a-second
// tick, whether it is idle, may be unloaded or wants more peers, and the work
// each state starts.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "torrent/initial_recheck_job.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

// Up to this many pieces a file is fetched from one unchoked peer at a time.
constexpr uint64_t kPiecesForOnePeer = 7;

// The folder setting's default, for a torrent made without settings.
constexpr int64_t kDefaultInactiveTimeout = 300;

}  // namespace

void TorrentFile::Load() {
  LoadMetadata();
}

void TorrentFile::OnMetadataLoaded() {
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
  SetState(State::kRecheck);
  // Only before any download: a piece being fetched would be judged against
  // a suffix the recheck may still cut. That check joins once piece picking
  // exists.
  auto completion = [this](RecheckResult result) { OnRecheckCompleted(std::move(result)); };
  QueueDiskJob(
      Worker::JobPtr(new InitialRecheckJob(this, entry, owner_entry, controller, std::move(completion))),
      false);
}

void TorrentFile::OnRecheckCompleted(RecheckResult result) {
  recheck_result = std::move(result);
  // The error, or the state that follows the recheck, is chosen here once
  // the partial-pieces state exists.
}

void TorrentFile::SetFileEntryErrorInternal(std::shared_ptr<BaseFileEntryError> new_error) {
  if (error || !new_error) return;
  unload_when_idle = true;
  KillPeers("");
  BaseTorrentFile::SetFileEntryErrorInternal(std::move(new_error));
}

void TorrentFile::Tick() {
  CheckInactivityTimeout();
  // The connections' periodic upkeep runs here once peer connections attach
  // to torrents.
}

bool TorrentFile::IsActive() const {
  const int64_t timeout =
      settings ? settings->Get<int32_t>(kTorrentInactiveTimeout) : kDefaultInactiveTimeout;
  return CachedNowSeconds.load(std::memory_order_relaxed) - last_activity <= timeout;
}

bool TorrentFile::HasInactivityTimeout() const {
  return true;
}

bool TorrentFile::ShouldUnload() {
  if (!IsActive()) {
    Log("unloading torrent by timeout");
    return true;
  }
  // Open connections keep the torrent too, once they attach to torrents.
  if (!storage || GetRefCount() > 0) return false;
  return unload_when_idle;
}

uint32_t TorrentFile::CountUnchokedConnections() const {
  // Counts the connections list once peer connections attach to torrents;
  // until then a torrent has none.
  return 0;
}

bool TorrentFile::WantsConnections() {
  if (state > State::kDownload || removed || error) return false;
  return CountUnchokedConnections() == 0 || piece_count > kPiecesForOnePeer;
}

void TorrentFile::ChangeState(State new_state) {
  if (removed) return;
  SetState(new_state);
  switch (new_state) {
    case State::kLookupLocalCopy:
      // CheckGlobalCache looks the file up in the global file storage here.
      break;
    case State::kPostDownloadWork:
      Log("performing postdownloadwork right after start - have all pieces");
      // SetupPostDownloadWork (without skipping the verification) starts here.
      break;
    case State::kRecheck:
      ResetPieces();
      // BeginRecheck starts the full rescan here.
      break;
    case State::kRecMetadata:
    case State::kDownload:
    case State::kSeed:
      // Here the logged-in connections get unload_when_idle and their upkeep,
      // and the pending connections are admitted, once peer connections
      // attach to torrents.
      break;
    case State::kNone:
    case State::kLoad:
    case State::kLoaded:
    case State::kVerifyData:
      break;
  }
}

}  // namespace zuza
