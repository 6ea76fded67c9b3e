#pragma once
// EncryptHandlerReturnPipe: where an encryption handler puts what it makes.
// Implemented by the owner that feeds the handler (the encryption job of a
// connection, the web server's HTTPS connection). A handler calls it only
// inside the handler call it was passed to, on that call's thread; the bytes
// are copied before the call returns, so the handler may reuse its buffers.

#include <cstddef>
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
  // Room for count bytes at the end of what goes to the peer (RoomForPeer)
  // or to the own side (RoomForPlain), taken as bytes passed to SendToPeer or
  // DeliverPlain would be: the handler fills it before it calls the pipe
  // again and before its own call returns. Writing there spares a copy
  // through a buffer of the handler's. Empty when the pipe offers none; the
  // handler then passes its bytes to the call instead.
  virtual std::span<uint8_t> RoomForPeer(size_t) { return {}; }
  virtual std::span<uint8_t> RoomForPlain(size_t) { return {}; }
  // The handler has failed for good: the owner reads the handler's error
  // (EncryptHandler::GetError) and ends the connection with it.
  virtual void TakeError() = 0;
};

}  // namespace zuza
