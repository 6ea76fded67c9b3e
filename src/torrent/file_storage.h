#pragma once
// FileStorage: the store of one TorrentFile's two files, the original file at
// the entry's place in the folder and the suffix file the download is written
// into, and the answer to the length of each piece.
//
// Made and owned by its torrent; it lives exactly as long as the torrent. The
// layout (size, piece count and length) is set on the core message thread
// before any disk job runs and does not change afterwards, so disk jobs read
// it without a lock.

#include <cstdint>

namespace zuza {

class TorrentFile;
class VavoFileEntry;

class FileStorage {
 public:
  // owner: the torrent that owns this storage; not owned.
  explicit FileStorage(TorrentFile* owner);
  FileStorage(const FileStorage&) = delete;
  FileStorage& operator=(const FileStorage&) = delete;

  // Takes the entry's size, piece count and executable bit. A negative size
  // counts as 0.
  void InitFromEntry(const VavoFileEntry& entry);
  // The layout the torrent works with; right after InitFromEntry.
  void SetLayout(uint64_t count, uint64_t length);
  // piece_length, except for the last piece, which holds the rest of the
  // file. A piece that starts at or past the end of the file has 0 bytes and
  // no piece reaches past the end, so the pieces never add up to more than
  // the file whatever the entry claimed.
  uint64_t GetPieceLength(uint64_t piece) const;

  TorrentFile* const owner;
  // The two handles are asynchronous-I/O handles.
  bool async_handles = false;
  // The entry's owner-execute permission bit: files are created with mode
  // 0777 instead of 0666 (before the umask).
  bool executable = false;
  // The handle kind of both handles: 1 a file, 5 a stream; 0 until the
  // handles are made.
  int32_t handle_kind = 0;
  uint64_t piece_count = 0;
  uint64_t piece_length = 0;
  uint64_t file_size = 0;
  // Monotonic seconds of the last check of the open original handle.
  int64_t last_lock_check;
};

}  // namespace zuza
