#pragma once
// EventFD: the network thread's wake-up socket, a non-blocking eventfd that
// other threads write to. Reading drains it.

#include <cstdint>

#include "net/socket.h"

namespace zuza {

class EventFD : public Socket {
 public:
  // Opens the eventfd and registers it; false when it cannot be opened.
  bool Open();
  // Adds 1 to the counter, which makes the descriptor readable. Any thread.
  void Signal();

  void OnEvent(uint32_t readiness) override;
  uint32_t GetEventMask() override { return kWantRead | kWantErrors; }
  const char* GetClassName() const override { return "EventFD"; }
};

}  // namespace zuza
