#pragma once
// CreatePlaceholderMessage: a message of a placeholder folder, for one
// entry, run on the core thread when the queue reaches it (after the jobs on
// the entry's path). Turns the entry and its subtree into placeholders:
// nothing of them is selected or held any more, and the entry job writes the
// placeholder files.

#include "file_jobs/base_entry_message.h"

namespace zuza {

class CreatePlaceholderMessage final : public BaseEntryMessage {
 public:
  using BaseEntryMessage::BaseEntryMessage;

  const char* GetTypeName() const override { return "CreatePlaceholderMessage"; }
  void Process(FilesControllerAccess* controller) override;
};

}  // namespace zuza
