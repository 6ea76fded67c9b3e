#include "utp3_loopback/utp_loopback_end.h"

namespace zuza {

uint64_t UtpLoopbackEngine::SendResult(const UtpCallbackArguments&, ssize_t, int) {
  return 0;
}

void UtpLoopbackEngine::ProcessUdp(UtpContext* context, std::span<const uint8_t> datagram, const sockaddr* from,
                                   socklen_t from_length) {
  UTP_ProcessUdp(context, datagram, from, from_length, nullptr, 0);
}

void UtpLoopbackEngine::Service(UtpContext* a, UtpContext* b) {
  UTP_IssueDeferredAcks(b);
  UTP_IssueDeferredAcks(a);
  UTP_CheckTimeouts(a);
  UTP_CheckTimeouts(b);
}

template struct LoopbackEnd<UtpLoopbackEngine>;

}  // namespace zuza
