#pragma once
// The kinds of torrent a files controller makes for an entry; the numbers
// are the ones its create operation and peers' requests select them by.

#include <cstdint>

namespace zuza {

enum class TorrentKind : int32_t {
  kDirect = 0,
  kTorrentFile = 1,
  kArchive = 2,
};

}  // namespace zuza
