#include "file_jobs/base_entry_message.h"

namespace zuza {

int32_t BaseEntryMessage::GetQueueClass() const {
  return 3;
}

JobState BaseEntryMessage::Setup(FilesControllerAccess* controller) {
  Process(controller);
  return JobState::kSkip;
}

bool BaseEntryMessage::Perform(FilesControllerAccess*) {
  return true;
}

void BaseEntryMessage::Complete(FilesControllerAccess*) {}

}  // namespace zuza
