#include "utp3_loopback/utp2_loopback_end.h"

#include <cerrno>

namespace zuza {

uint64_t Utp2LoopbackEngine::SendResult(const Utp2CallbackArguments& arguments, ssize_t sent, int error) {
  if (sent >= 0) return static_cast<uint64_t>(sent);
  const Utp2SendStatus status =
      error == EAGAIN || error == EWOULDBLOCK ? Utp2SendStatus::would_block : Utp2SendStatus::failed;
  *arguments.send_status = static_cast<uint8_t>(status);
  return 0;
}

void Utp2LoopbackEngine::ProcessUdp(Utp2Context* context, std::span<const uint8_t> datagram, const sockaddr* from,
                                    socklen_t from_length) {
  UTP2_ProcessUdp(context, datagram, from, from_length);
}

void Utp2LoopbackEngine::Service(Utp2Context* a, Utp2Context* b) {
  UTP2_CheckTimeouts(a);
  UTP2_CheckTimeouts(b);
}

template struct LoopbackEnd<Utp2LoopbackEngine>;

}  // namespace zuza
