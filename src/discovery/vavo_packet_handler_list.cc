#include "discovery/vavo_packet_handler_list.h"
#include "base/no_destructor.h"

#include <algorithm>

namespace zuza {

bool VavoPacketHandlerList::Register(VavoPacketHandler* handler) {
  if (!handler || std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end()) return false;
  handlers_.push_back(handler);
  return true;
}

bool VavoPacketHandlerList::Unregister(VavoPacketHandler* handler) {
  const auto it = std::find(handlers_.begin(), handlers_.end(), handler);
  if (!handler || it == handlers_.end()) return false;
  if (dispatch_depth_ > 0)
    *it = nullptr;
  else
    handlers_.erase(it);
  return true;
}

bool VavoPacketHandlerList::Dispatch(const BencodedDict& packet, const VavoPacketContext& context) {
  bool taken = false;
  ++dispatch_depth_;
  // Handlers registered during the walk are appended past its end.
  const size_t count = handlers_.size();
  for (size_t i = 0; i < count; ++i) {
    if (VavoPacketHandler* handler = handlers_[i]) taken = handler->OnVavoPacket(packet, context) || taken;
  }
  if (--dispatch_depth_ == 0) std::erase(handlers_, nullptr);
  return taken;
}

size_t VavoPacketHandlerList::Size() const {
  return static_cast<size_t>(
      std::count_if(handlers_.begin(), handlers_.end(),
                    [](const VavoPacketHandler* handler) { return handler != nullptr; }));
}

VavoPacketHandlerList& GetVavoPacketHandlers() {
  static NoDestructor<VavoPacketHandlerList> list;
  return *list;
}

bool DispatchVavoPacket(const BencodedDict& packet, const VavoPacketContext& context) {
  return GetVavoPacketHandlers().Dispatch(packet, context);
}

}  // namespace zuza
