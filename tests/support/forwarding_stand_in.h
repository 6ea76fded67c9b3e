#pragma once
// A stand-in in front of another HTTP service on 127.0.0.1: every request
// the frame reads, unless a scripted fault meets it first, goes on to the
// service as it was read (only "Connection: close" in place of the
// client's choice), on a connection of its own, and the service's answer
// comes back as the frame's. A test so scripts busy answers or held
// exchanges for a service it cannot script itself (azurite), whose
// signature checks see the requests unchanged. A test that must change a
// request on its way (and sign it anew) gives a rewriter; the frame's log
// keeps the request as it was read.
//
// Threads: as HttpStandIn's; each forwarded exchange blocks the serving
// thread until the service has answered, so requests pass one at a time.

#include <cstdint>
#include <functional>
#include <string>

#include "support/http_stand_in.h"

namespace zuza {

class ForwardingStandIn {
 public:
  // Runs on the serving thread, on a copy of each request it forwards.
  using Rewriter = std::function<void(StandInRequest& request)>;

  // The service's port on 127.0.0.1.
  explicit ForwardingStandIn(uint16_t service_port, Rewriter rewriter = nullptr);

  HttpStandIn& frame() { return frame_; }
  // "127.0.0.1:<port>": where a client reaches the service through the
  // stand-in.
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(frame_.port()); }

 private:
  StandInReply Forward(const StandInRequest& request) const;

  const uint16_t service_port_;
  const Rewriter rewriter_;
  HttpStandIn frame_;  // last: its thread goes first
};

}  // namespace zuza
