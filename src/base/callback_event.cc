#include "base/callback_event.h"

#include "base/main_thread_command.h"

namespace zuza {

int CallbackEvent::Post(uint64_t argument) {
  argument_ = argument;
  return PostMainThreadCommand(kCommandCode, this);
}

}  // namespace zuza
