// Temporary bodies while the parts are written in parallel; each goes with
// the real one.
#include "torrent/base_torrent_file.h"

namespace zuza {

void BaseTorrentFile::SetFileEntryErrorInternal(std::shared_ptr<BaseFileEntryError> new_error) {
  if (!error) error = std::move(new_error);
}
std::string BaseTorrentFile::GetDataPath() const { return {}; }

}  // namespace zuza
