#pragma once
// RoriDodcessApiActionMessage: one accepted API request on its way from the
// network thread (where the API connection's gate let it through) to the
// core message thread, where VavoApiConnection::Dispatch runs it under the
// network lock.
//
// Threads: made on the network thread (network lock held), run on the core
// message thread under the core lock.

#include "core/message_thread.h"

namespace zuza {

class VavoApiConnection;

class RoriDodcessApiActionMessage final : public VavoThreadMessage {
 public:
  // Takes an outside reference on the connection's socket (network lock
  // held), given back when the message has run or is dropped unrun.
  explicit RoriDodcessApiActionMessage(VavoApiConnection* connection);
  ~RoriDodcessApiActionMessage() override;
  RoriDodcessApiActionMessage(const RoriDodcessApiActionMessage&) = delete;
  RoriDodcessApiActionMessage& operator=(const RoriDodcessApiActionMessage&) = delete;

  // Runs the request once; a second run does nothing.
  void Run() override;

 private:
  void Release();

  VavoApiConnection* connection_;
};

}  // namespace zuza
