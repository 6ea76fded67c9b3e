#pragma once
// PartialPieceStore: for files whose torrent was unloaded mid-download, which
// chunks of their unfinished pieces were already written into the suffix
// file, so that a later torrent for the same entry resumes instead of
// fetching them again. Memory only; one per folder, owned by the folder's
// files controller and shared with its torrents.
//
// Records are keyed by the address of the file's entry in the folder tree.
// An address can be reused once its entry is freed, so every record keeps a
// copy of the torrent's entry reference: a record whose reference no longer
// resolves describes another version of the file and is dropped.
//
// The torrent builds its pieces in progress from the records Load returns;
// the store knows nothing of torrents.
//
// Threads: core message thread only; no lock.

#include <cstdint>
#include <map>
#include <vector>

#include "entries/vavo_file_entry_ref.h"
#include "settings/settings_view.h"

namespace zuza {

class VavoFileEntry;

struct StoredPartialPiece {
  uint64_t piece = 0;
  // The chunk size the piece was requested in.
  uint64_t chunk_size = 0;
  // Ascending; their data is in the suffix file.
  std::vector<uint64_t> chunks;
};

struct StoredPartialFile {
  // Monotonic seconds.
  int64_t stored_at = 0;
  // The torrent's entry reference when the pieces were stored.
  VavoFileEntryRef entry;
  // In the order of the torrent's pieces in progress.
  std::vector<StoredPartialPiece> pieces;
};

class PartialPieceStore {
 public:
  // The address of the file's entry in the folder tree; never read through.
  using FileKey = const VavoFileEntry*;

  // The record of the file; null when there is none. The record stays.
  const StoredPartialFile* Load(FileKey key) const;
  // Replaces the file's record, stamped with now; an empty list changes
  // nothing.
  void Store(FileKey key, const VavoFileEntryRef& entry, std::vector<StoredPartialPiece> pieces);
  // Drops the file's record when its entry reference no longer resolves,
  // whatever its age; true when it was dropped (the caller logs it).
  bool UnloadOutdated(FileKey key);
  // Drops every record whose entry reference no longer resolves or that is
  // older than the partial_piece_ttl setting.
  void UnloadOutdated(SettingsView settings);

  size_t size() const { return files_.size(); }

 private:
  std::map<FileKey, StoredPartialFile> files_;
};

}  // namespace zuza
