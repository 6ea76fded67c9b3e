#pragma once
// SelectFileForDownloadMessage: a message of a placeholder folder, for one
// entry, run on the core thread when the queue reaches it (after the jobs on
// the entry's path). Selects the entry for download. A placeholder file is
// downloaded in its place; a placeholder folder becomes a real folder with
// its subfolders, the files in it staying placeholders; any other entry is
// selected with its subtree, and a folder selected already also selects what
// arrives in it later.

#include "file_jobs/base_entry_message.h"

namespace zuza {

class SelectFileForDownloadMessage final : public BaseEntryMessage {
 public:
  using BaseEntryMessage::BaseEntryMessage;

  const char* GetTypeName() const override { return "SelectFileForDownloadMessage"; }
  void Process(FilesControllerAccess* controller) override;
};

}  // namespace zuza
