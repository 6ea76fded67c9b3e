#include "files_controller/base_entry_message.h"

namespace zuza {

int32_t BaseEntryMessage::GetQueueClass() const {
  return 3;
}

JobState BaseEntryMessage::Setup(VavoFilesController* controller) {
  Process(controller);
  return JobState::kSkip;
}

bool BaseEntryMessage::Perform(VavoFilesController*) {
  return true;
}

void BaseEntryMessage::Complete(VavoFilesController*) {}

}  // namespace zuza
