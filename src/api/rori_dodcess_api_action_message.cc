#include "api/rori_dodcess_api_action_message.h"

#include "api/vavo_api_connection.h"
#include "net/network_thread.h"
#include "netconfig/network_lock.h"

namespace zuza {

RoriDodcessApiActionMessage::RoriDodcessApiActionMessage(VavoApiConnection* connection)
    : connection_(connection) {
  connection_->AddRef();
}

RoriDodcessApiActionMessage::~RoriDodcessApiActionMessage() {
  Release();
}

void RoriDodcessApiActionMessage::Run() {
  if (!connection_) return;
  {
    NetworkLockGuard network;
    connection_->Dispatch();
  }
  Release();
}

void RoriDodcessApiActionMessage::Release() {
  if (!connection_) return;
  {
    NetworkLockGuard network;
    connection_->ReleaseRef();
    connection_ = nullptr;
  }
  Network_Wakeup(true);
}

}  // namespace zuza
