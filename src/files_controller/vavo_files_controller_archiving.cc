// Moving a replaced or deleted file of the folder into its archive.

#include <cstdint>
#include <limits>
#include <string>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "file_jobs/files_controller_listener.h"
#include "files/file_ops.h"
#include "files_controller/vavo_files_controller.h"

namespace zuza {

bool VavoFilesController::ArchiveFile(const std::string& path, const ByteVector& hash, uint64_t value,
                                      bool delete_source_after_copy) {
  constexpr uint64_t kNoValue = std::numeric_limits<uint64_t>::max();
  // All ones is the archive's unknown size too: the copy then gets no record.
  const int64_t size = static_cast<int64_t>(value);
  std::string archived;
  if (!archive_ ||
      !archive_->MoveToTrash(GetRelativePath(path), hash, size, &archived, delete_source_after_copy)) {
    LogLine("FC[%O]: unable to move file \"%s\" to trash, error: %d", GetLogKey(), path.c_str(),
            GetLastErrorCode());
    return false;
  }
  if (!archived.empty() && !hash.empty() && value != kNoValue) {
    // The owner is reached on the core thread only, after the job that
    // archived the file.
    QueueMessage(
        [this, archived, hash, value] { listener_->OnFileArchived(GetRelativePath(archived), hash, value); },
        2);
  }
  return true;
}

}  // namespace zuza
