// Stands in for the initial recheck until its job is wired to the torrent.

#include "torrent/torrent_file.h"

namespace zuza {

void TorrentFile::StartRecheck() { SetState(State::kRecheck); }

}  // namespace zuza
