#pragma once
// A sync packet received on the network thread, carried to the core message
// thread: a copy of its bytes, its source, the local address it was sent to
// and the kind its magic names, handed to the manager's
// ProcessPacket when it runs. Dropped unrun, it only frees its copy.

#include <cstdint>
#include <span>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "core/message_thread.h"
#include "net/vavo_packet.h"

namespace zuza {

class RoriDodcessPacketThreadMessage : public VavoThreadMessage {
 public:
  RoriDodcessPacketThreadMessage(std::span<const uint8_t> bytes, const SockAddr& source, const SockAddr& destination,
                                 VavoPacketKind kind)
      : bytes_(bytes.data(), bytes.size()), source_(source), destination_(destination), kind_(kind) {}
  void Run() override;

 private:
  ByteVector bytes_;
  SockAddr source_;
  SockAddr destination_;
  VavoPacketKind kind_;
};

}  // namespace zuza
