#pragma once
// What the initial recheck found of a torrent's file and of an earlier
// download of it. The job fills it on a disk thread; the torrent keeps it
// once the job completes on the core message thread.

#include <cstdint>
#include <memory>

namespace zuza {

class FileEntryError;

struct RecheckResult {
  // A suffix file or upload with usable data exists.
  bool suffix_exists = false;
  // The original file exists and the entry is a file.
  bool original_exists = false;
  // The file may not be used until its entry is updated.
  bool rejected = false;
  // The original file differs from its entry.
  bool modified = false;
  uint64_t suffix_size = 0;
  uint32_t error = 0;
  std::shared_ptr<FileEntryError> error_object;
};

}  // namespace zuza
