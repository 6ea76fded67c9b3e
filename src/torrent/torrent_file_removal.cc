// A torrent file's end: its removal, the use count that keeps it while disk
// work or messages still hold it, the job that closes its files, and its
// destruction by the torrent controller.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/log.h"
#include "core/core_sequence.h"
#include "crypto/hash.h"
#include "disk_cache/disk_io_cache.h"
#include "files_controller/vavo_files_controller.h"
#include "hashing/torrent_hasher.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "torrent/file_storage.h"
#include "torrent/torrent_file.h"

namespace zuza {

TorrentFile::~TorrentFile() {
  Log("unloading up:%Lu/%Lu down:%Lu", bytes_uploaded, bytes_uploaded_from_cache, bytes_downloaded);
  KillPeers("");
  if (GetRefCount() != 0) FatalAssert(kSourceName, __LINE__);
  LOG_ASSERT(!HasOpenHandle());
  // The pieces in progress keep no requests: those went with the peers.
  StorePartialPieces();
  if (lazy_indexing) SavePartialMetadata();
  metadata_requests.clear();
  for (PieceState& piece_state : piece_states) piece_state.download = nullptr;
  partial_pieces.clear();
  storage.reset();
  have_bits.clear();
  requestable_bits.clear();
  unstarted_bits.clear();
  piece_states.clear();
  if (disk_cache) disk_cache->RemoveAll(this);
}

void TorrentFile::SavePartialMetadata() {
  if (!controller || !key) return;
  // The hashes of a lazily indexed file found so far, so that the next
  // torrent for this version of the file does not hash them again. No worker
  // hashes into the job any more: each held the torrent while it ran.
  if (indexing_job) {
    controller->SavePartialMeta(entry, indexing_job->GetPieceDigests());
    return;
  }
  const size_t digest = static_cast<size_t>(key->GetHashProvider().NewPieceHasher()->DigestSize());
  ByteVector blob(piece_count * digest, 0);
  for (uint64_t piece = 0; piece < piece_count && piece < pieces.records.size(); ++piece) {
    const ByteVector& hash = pieces.records[piece].local_hash;
    if (hash.empty()) continue;
    if (!LOG_ASSERT(hash.size() == digest)) continue;
    std::copy(hash.begin(), hash.end(), blob.begin() + static_cast<std::ptrdiff_t>(piece * digest));
  }
  controller->SavePartialMeta(entry, blob);
}

void TorrentFile::Remove(std::string_view reason) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (removed) return;
  const std::string text(reason);
  KillPeers("torrent removed: " + text);
  Log("removing torrent for file: %s, io: %d", text.c_str(), GetRefCount());
  unload_when_idle = true;
  recheck_result.suffix_exists = false;
  recheck_result.original_exists = false;
  traffic_listener = nullptr;
  // With disk work in flight, its last job closes the handles on release.
  if (GetRefCount() == 0 && HasOpenHandle()) MakeCloseHandlesJob();
  removed = true;
}

void TorrentFile::AddRef() {
  // Storage lives as long as the torrent: without it nothing may hold it.
  if (!storage) FatalAssert(kSourceName, __LINE__);
  storage->AddRef();
}

void TorrentFile::Release() {
  if (!storage) FatalAssert(kSourceName, __LINE__);
  // The close job is queued before the count drops, so it holds the torrent
  // until the handles are closed and the controller cannot delete it first.
  if (removed && GetRefCount() == 1 && HasOpenHandle()) MakeCloseHandlesJob();
  storage->Release();
  if (GetRefCount() < 0) FatalAssert(kSourceName, __LINE__);
}

bool TorrentFile::HasOpenHandle() const {
  return storage && storage->IsAnyHandleOpen();
}

int32_t TorrentFile::GetRefCount() const {
  return storage ? storage->fs_refs : 0;
}

void TorrentFile::MakeCloseHandlesJob() {
  ZUZA_DCHECK_CORE_LOCKED();
  FileStorage* files = storage.get();
  // Forced: a removed torrent must still let go of its files.
  QueueAnonJob([files] { files->CloseAll(); },
               // The job itself still holds one reference.
               [this] { Log("closed all handles, fs_refs = %d", GetRefCount() - 1); }, true);
}

}  // namespace zuza
