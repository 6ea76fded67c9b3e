#pragma once
// The port at which the trackers last saw this device from outside (the
// "ea" of a tracker reply): the manager's external port. Process-wide;
// any thread (a relaxed atomic: readers need no ordering with anything
// else).

#include <cstdint>

namespace zuza {

// 0 until a tracker reported one.
uint16_t GetReportedExternalPort();
void SetReportedExternalPort(uint16_t port);

}  // namespace zuza
