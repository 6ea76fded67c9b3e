#pragma once
// EncryptHandlerReturnPipe: where an encryption handler puts what it makes.
// Implemented by the owner that feeds the handler (the encryption job of a
// connection, the web server's HTTPS connection). A handler calls it only
// inside the handler call it was passed to, on that call's thread; the bytes
// are copied before the call returns, so the handler may reuse its buffers.

#include <cstdint>
#include <span>

namespace zuza {

class EncryptHandlerReturnPipe {
 public:
  virtual ~EncryptHandlerReturnPipe() = default;

  // Bytes for the peer (handshake records and protected data), appended in
  // call order.
  virtual void SendToPeer(std::span<const uint8_t> bytes) = 0;
  // Plain bytes for the own side, appended in call order.
  virtual void DeliverPlain(std::span<const uint8_t> bytes) = 0;
  // The handler has failed for good: the owner reads the handler's error
  // (EncryptHandler::GetError) and ends the connection with it.
  virtual void TakeError() = 0;
};

}  // namespace zuza
