#include "port_mapping/vavo_network_change_thread_message.h"

#include "base/process_hook.h"

namespace zuza {

namespace {

struct NetworkChangeTag {};
using NetworkChangeHook = ProcessHook<NetworkChangeHandler, NetworkChangeTag>;

}  // namespace

void VavoNetworkChangeThreadMessage::Run() {
  if (NetworkChangeHandler handler = NetworkChangeHook::Installed()) handler(type_);
}

void VavoNetworkChangeThreadMessage::SetHandler(NetworkChangeHandler handler) {
  NetworkChangeHook::Install(handler);
}

}  // namespace zuza
