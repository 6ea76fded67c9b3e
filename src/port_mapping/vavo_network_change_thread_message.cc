#include "port_mapping/vavo_network_change_thread_message.h"

#include <atomic>

namespace zuza {

namespace {

std::atomic<NetworkChangeHandler>& Handler() {
  static std::atomic<NetworkChangeHandler> handler{nullptr};
  return handler;
}

}  // namespace

void VavoNetworkChangeThreadMessage::Run() {
  if (NetworkChangeHandler handler = Handler().load(std::memory_order_acquire)) handler(type_);
}

void VavoNetworkChangeThreadMessage::SetHandler(NetworkChangeHandler handler) {
  Handler().store(handler, std::memory_order_release);
}

}  // namespace zuza
