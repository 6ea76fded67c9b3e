#pragma once
// A sync packet received on the network thread, carried to the core message
// thread: a copy of its bytes and its source, handed to the manager's
// ProcessPacket when it runs. Dropped unrun, it only frees its copy.

#include <cstdint>
#include <span>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "core/message_thread.h"

namespace zuza {

class RoriDodcessPacketThreadMessage : public VavoThreadMessage {
 public:
  RoriDodcessPacketThreadMessage(std::span<const uint8_t> bytes, const SockAddr& source)
      : bytes_(bytes.data(), bytes.size()), source_(source) {}
  void Run() override;

 private:
  ByteVector bytes_;
  SockAddr source_;
};

}  // namespace zuza
