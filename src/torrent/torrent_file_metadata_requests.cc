// Metadata block requests given back by peer connections. Minimal stand-ins:
// the metadata exchange with peers replaces this file when it joins.

#include <cstdint>

#include "torrent/torrent_file.h"

namespace zuza {

void TorrentFile::DropMetadataRequest(uint64_t /*block*/) {
  // The block becomes requestable again once metadata exchange exists.
}

void TorrentFile::ChooseMetadataSource(bool /*reset*/) {
  // Another source is chosen here once metadata exchange exists.
}

}  // namespace zuza
