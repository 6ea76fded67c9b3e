#pragma once
// A stand-in in front of another HTTP service on 127.0.0.1: every request
// the frame reads, unless a scripted fault meets it first, goes on to the
// service as it was read (only "Connection: close" in place of the
// client's choice), on a connection of its own, and the service's answer
// comes back as the frame's. A test so scripts busy answers or held
// exchanges for a service it cannot script itself (azurite), whose
// signature checks see the requests unchanged.
//
// Threads: as HttpStandIn's; each forwarded exchange blocks the serving
// thread until the service has answered, so requests pass one at a time.

#include <cstdint>
#include <string>

#include "support/http_stand_in.h"

namespace zuza {

class ForwardingStandIn {
 public:
  // The service's port on 127.0.0.1.
  explicit ForwardingStandIn(uint16_t service_port);

  HttpStandIn& frame() { return frame_; }
  // "127.0.0.1:<port>": where a client reaches the service through the
  // stand-in.
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(frame_.port()); }

 private:
  StandInReply Forward(const StandInRequest& request) const;

  const uint16_t service_port_;
  HttpStandIn frame_;  // last: its thread goes first
};

}  // namespace zuza
