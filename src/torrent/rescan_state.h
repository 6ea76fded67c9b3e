#pragma once
// RescanState: the progress of one full rescan of a torrent's local file, a
// pass that reads the file window by window (one piece size each) and hashes
// every window. A default value is the idle state; a pass starts after
// on_done and source are set and ends with one call of on_done.
//
// Threads: the owning torrent's core message thread. A rolling search shares
// only its SharedState and the window buffers with the worker that runs it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "torrent/base_torrent_file.h"

namespace zuza {

class DiskBuffer;
enum class FileStorageFileType : uint32_t;

struct RescanState {
  // One rolling search's result, written by the worker that searches and
  // read by its completion on the core thread once the worker is done.
  struct SharedState {
    // Starts at the pass's count; the search stops once it reaches the
    // piece count.
    uint64_t false_positives = 0;
    // The data of each piece found, by piece; the pieces found at one
    // position share one buffer.
    std::map<uint64_t, std::shared_ptr<DiskBuffer>> found;
  };

  // The file being read; the suffix file (0) after a reset.
  FileStorageFileType source{};
  // The offset at which the pass stops.
  uint64_t end = 0;
  // The offset of the next window; all ones after a failed read.
  uint64_t position = 0;
  // Rolling-checksum candidates of this pass whose strong hash did not match.
  uint64_t false_positives = 0;
  // Jobs started for the current window and not completed yet; the next
  // window waits for 0.
  int32_t pending = 0;
  // The last window read from the original file, searched together with the
  // next one for pieces that moved; only with rolling checksums.
  std::shared_ptr<DiskBuffer> previous_window;
  // Called once when the pass ends: kNone when the torrent has an error,
  // else the state the torrent goes on in.
  std::function<void(BaseTorrentFile::State)> on_done;
};

}  // namespace zuza
