#pragma once
// The core thread's request to end the daemon: run on the core message
// thread, it hands its exit code and reason to VavoPlatformAPI::Quit, which
// records them as the process's exit status and asks the main thread to
// quit. Dropped unrun, it only frees its text.

#include <cstdint>
#include <string>

#include "core/message_thread.h"

namespace zuza {

class ShutdownMessage : public VavoThreadMessage {
 public:
  ShutdownMessage(int32_t exit_code, std::string reason)
      : exit_code_(exit_code), reason_(std::move(reason)) {}
  void Run() override;

 private:
  int32_t exit_code_;
  std::string reason_;
};

}  // namespace zuza
