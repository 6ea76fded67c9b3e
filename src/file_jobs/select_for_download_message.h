#pragma once
// SelectForDownloadMessage: the user selected an entry of a web-selective
// folder. On the core thread, once the jobs queued before it on the path are
// done, it selects the folders on the entry's path and everything created
// in its subtree, queues their entry jobs (which create the folders and
// start the downloads), and lets a selected folder select what arrives
// below it later (select_children_for_dl).

#include "file_jobs/base_entry_message.h"

namespace zuza {

class SelectForDownloadMessage final : public BaseEntryMessage {
 public:
  explicit SelectForDownloadMessage(VavoFileEntry* entry) : BaseEntryMessage(entry) {}

  const char* GetTypeName() const override { return "SelectForDownloadMessage"; }
  void Process(FilesControllerAccess* controller) override;
};

}  // namespace zuza
