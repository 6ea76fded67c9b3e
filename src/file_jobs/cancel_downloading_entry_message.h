#pragma once
// CancelDownloadingEntryMessage: a message of a placeholder folder, for one
// entry, run on the core thread when the queue reaches it (after the jobs on
// the entry's path). Stops the download of a selected file that is not
// complete on disk; the file becomes a placeholder again. Any other entry is
// left alone.

#include "file_jobs/base_entry_message.h"

namespace zuza {

class CancelDownloadingEntryMessage final : public BaseEntryMessage {
 public:
  using BaseEntryMessage::BaseEntryMessage;

  const char* GetTypeName() const override { return "CancelDownloadingEntryMessage"; }
  void Process(FilesControllerAccess* controller) override;
};

}  // namespace zuza
