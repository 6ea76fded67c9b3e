// A torrent file's status: its log line, its share of the drive's unwritten
// bytes and its completion.

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/core_sequence.h"
#include "torrent/have_bitmap.h"
#include "torrent/torrent_file.h"

namespace zuza {

void TorrentFile::PrintState() {
  ZUZA_DCHECK_CORE_LOCKED();
  const int32_t connection_count = static_cast<int32_t>(connections.size());
  const int32_t refs = storage ? GetRefCount() : -1;
  Log("state:%S error:%s meta:%d conns:%d io:%d %s", StateName(state), GetErrorName().c_str(),
      (flags & kHasMetadata) != 0 ? 1 : 0, connection_count, refs, GetLoadText().c_str());
}

uint64_t TorrentFile::GetUnwrittenBytes() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (entry.IsPresentLocally(true)) return 0;
  const uint64_t size = entry.size > 0 ? static_cast<uint64_t>(entry.size) : 0;
  if (state <= State::kRecheck) return size;
  const uint64_t ps = piece_length;
  // Written so far: what the recheck found of an earlier download, then the
  // pieces up to the highest one present.
  uint64_t written = recheck_result.suffix_size;
  if (have_count > 0) {
    uint64_t highest = piece_count;
    // have_count above 0: some piece is present, so the search stops on it.
    while (highest-- > 0 && !TestPieceBit(have_bits, highest)) {
    }
    written = std::max(written, ps * (highest + 1));
  }
  written += ps / 2;
  return written < size ? size - written : 0;
}

void TorrentFile::UpdatePercentCompleted() {
  percent_completed = piece_count == 0 ? 0 : have_count * 100 / piece_count;
}

}  // namespace zuza
