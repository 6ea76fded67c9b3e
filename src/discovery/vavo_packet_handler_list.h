#pragma once
// The receivers of decoded LAN discovery packets. Each registered handler
// is offered every packet in registration order, whatever the others
// answer; the list does not own its handlers.
//
// Threads: the core message thread under the core lock. A handler may
// register or unregister handlers (itself included) while it is offered a
// packet: one unregistered is offered nothing more, one registered sees the
// next packet first.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/sockaddr.h"
#include "net/vavo_packet.h"

namespace zuza {

class BencodedDict;

// How a packet reached this device.
struct VavoPacketContext {
  SockAddr source;
  // The local address the datagram was sent to: a LAN group, the broadcast
  // address or a unicast address of this host.
  SockAddr destination;
  uint32_t reserved = 0;  // 0 for every LAN datagram
  VavoPacketKind kind = VavoPacketKind::kNone;
};

class VavoPacketHandler {
 public:
  // Whether the handler took the packet.
  virtual bool OnVavoPacket(const BencodedDict& packet, const VavoPacketContext& context) = 0;

 protected:
  ~VavoPacketHandler() = default;
};

class VavoPacketHandlerList {
 public:
  // False for null and for a handler already listed.
  bool Register(VavoPacketHandler* handler);
  // False when the handler is not listed.
  bool Unregister(VavoPacketHandler* handler);
  // Offers the packet to every handler; true when any took it.
  bool Dispatch(const BencodedDict& packet, const VavoPacketContext& context);
  size_t Size() const;

 private:
  // Unregistered entries become null while a dispatch walks the list and
  // are removed once the outermost dispatch has ended.
  std::vector<VavoPacketHandler*> handlers_;
  int dispatch_depth_ = 0;
};

// The process-wide list; made on first use and never destroyed.
VavoPacketHandlerList& GetVavoPacketHandlers();
// Dispatch on the process-wide list.
bool DispatchVavoPacket(const BencodedDict& packet, const VavoPacketContext& context);

}  // namespace zuza
