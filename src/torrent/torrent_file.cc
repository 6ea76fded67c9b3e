// A torrent file's construction and download set-up.

#include "torrent/torrent_file.h"

#include <algorithm>
#include <utility>

#include "content_index/global_storage_lookup.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "file_jobs/partial_download_store.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "torrent/file_storage.h"

namespace zuza {

namespace {

uint64_t CeilDiv(uint64_t n, uint64_t d) { return n / d + (n % d != 0); }

}  // namespace

TorrentFile::TorrentFile(std::shared_ptr<TransferSettings> folder_settings, const RunContext& context)
    : BaseTorrentFile(std::move(folder_settings), context.main_settings()),
      storage(std::make_unique<FileStorage>(this, context.main_settings())),
      last_activity(CachedNowSeconds.load(std::memory_order_relaxed)),
      disk_cache(context.disk_cache()),
      worker_pool(context.worker_pool()) {
  if (settings) prefer_net_over_disk = settings->Get<bool>(kPreferNetOverDiskOperations);
}

TorrentKind TorrentFile::GetKind() const { return TorrentKind::kTorrentFile; }

void TorrentFile::InitDownload(VavoFileEntry* tree_entry, const std::shared_ptr<VavoFilesController>& files,
                               std::shared_ptr<GlobalStorageLookup> global, TrafficStatListener* listener) {
  ZUZA_DCHECK_CORE_LOCKED();
  InitFromEntry(tree_entry, files, listener);
  if (tree_entry->type == EntryType::kStream) {
    if (const VavoFileEntry* owner = tree_entry->GetParent()) owner_entry = *owner;
  }
  file_hash = tree_entry->file_hash.ToBytes();
  global_storage = std::move(global);
  storage->InitFromEntry(entry);
  storage->SetLayout(piece_count, piece_length);
  AllocatePieceState();
  partial_store = files->GetPartialPieceStore();
  // The store's record of an older version of this file would resume the
  // wrong data.
  if (partial_store && partial_store->UnloadOutdated(entry_ref.entry)) {
    LogShort("[%p] unload outdated partial pieces info - entry lock failed",
             static_cast<const void*>(entry_ref.entry));
  }

  lazy_indexing = file_hash.empty();
  entry_has_hash = !lazy_indexing;
  const bool present = tree_entry->IsPresentLocally(true);
  if (lazy_indexing) {
    if (present && !CanCreateMetadata()) {
      Log("lazy indexing disabled, metadata not required");
      lazy_indexing = false;
    } else if (!present && !hash_required) {
      Log("disable lazy indexing as metadata in not required to complete download");
      lazy_indexing = false;
    }
  }

  for (uint64_t piece = 0; piece < piece_count; ++piece) {
    if (present || tree_entry->HasPiece(static_cast<uint32_t>(piece))) SetHave(piece);
  }
  const uint64_t expected = HaveCountOf(*tree_entry);
  if (have_count != expected) {
    Log("inconsistent number of pieces (%z/%z), reset", have_count.load(), expected);
    ResetPiecesAndEntry();
  }

  const uint64_t aggregation = WriteAggregation();
  range_span = aggregation == 0 ? 0 : CeilDiv(aggregation, piece_length);
  // A range is written and cached whole: a partly present one is fetched
  // again.
  MaybeCheckRangeConsistency();
  Log("aggregation=%z, range_span=%z, piece_size=%z, have=%z/%z", aggregation, range_span, piece_length,
      have_count.load(), piece_count);
}

uint64_t TorrentFile::WriteAggregation() const {
  const int32_t setting = settings ? settings->Get<int32_t>(kTorrentDiskWriteAggregation) : 0;
  uint64_t aggregation = setting > 0 ? static_cast<uint64_t>(setting) : 0;
  const FSBridgeImplBase* bridge = controller ? controller->GetFSBridge().get() : nullptr;
  // Storage that uploads files in parts: a part has a least size and a file
  // at most so many parts, so a write must cover enough of the file.
  const int64_t min_part = bridge ? bridge->MinPartSize() : 1;
  const int64_t max_parts = bridge ? bridge->MaxPartCount() : -1;
  const uint64_t part = min_part > 1 ? static_cast<uint64_t>(min_part) : 1;
  // -1, all ones unsigned, is no limit; 0 would be no answer at all.
  const uint64_t parts = max_parts == 0 ? ~uint64_t{0} : static_cast<uint64_t>(max_parts);
  const uint64_t size = storage->file_size;
  if (part == 1) {
    if (parts < size) aggregation = std::max(aggregation, CeilDiv(size, parts));
  } else if (CeilDiv(size, part) > parts) {
    aggregation = std::max(aggregation, CeilDiv(size, parts));
  } else {
    aggregation = std::max(aggregation, part);
  }
  return aggregation;
}

}  // namespace zuza
