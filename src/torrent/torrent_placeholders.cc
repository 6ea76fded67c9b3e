// Temporary bodies while the parts are written in parallel; each goes with
// the real one.
#include "torrent/base_torrent_file.h"

namespace zuza {

bool BaseTorrentFile::CanCreateMetadata() { return false; }

}  // namespace zuza
