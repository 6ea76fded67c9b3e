#include "util/callback_event.h"

#include "util/main_thread_command.h"

int CallbackEvent::Post(uint64_t argument) {
  argument_ = argument;
  return PostMainThreadCommand(kCommandCode, this);
}
