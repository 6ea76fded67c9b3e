// What a torrent hands to the files controller's post-download jobs that put
// its finished file in place.

#include <cstdint>
#include <memory>

#include "core/core_sequence.h"
#include "entry_errors/file_entry_error.h"
#include "files/vavo_handle.h"
#include "torrent/base_torrent_file.h"

namespace zuza {

std::shared_ptr<VavoHandle> BaseTorrentFile::GetStorageHandle(uint32_t* /*error*/) { return nullptr; }

void BaseTorrentFile::CloseStorageHandle() {}

void BaseTorrentFile::AttachFixSuffixError(int32_t code) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (error) return;
  SetFileEntryErrorInternal(std::make_shared<FileEntryError>(FileEntryErrorKind::kFixSuffixFile, code));
}

}  // namespace zuza
