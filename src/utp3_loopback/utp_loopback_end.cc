#include "utp3_loopback/utp_loopback_end.h"

#include <poll.h>
#include <sys/socket.h>

#include "utp3_loopback/loopback_udp.h"

namespace zuza {

UtpLoopbackEnd::UtpLoopbackEnd(std::string& failure)
    : fd(Utp3::OpenLoopbackUdpSocket(0, failure)), context(UTP_CreateContext()), buffer_(65536) {
  UtpContext* c = context.get();
  UTP_SetCallback(c, UtpCallbackId::UTP_SENDTO, [this](const UtpCallbackArguments& arguments) -> uint64_t {
    sendto(fd.Get(), arguments.buffer.data(), arguments.buffer.size(), 0, arguments.address,
           arguments.address_length);
    return 0;
  });
  UTP_SetCallback(c, UtpCallbackId::UTP_ON_READ, [this](const UtpCallbackArguments& arguments) -> uint64_t {
    if (on_read) on_read(arguments.buffer);
    received += arguments.buffer.size();
    return 0;
  });
  UTP_SetCallback(c, UtpCallbackId::UTP_ON_ACCEPT, [this](const UtpCallbackArguments& arguments) -> uint64_t {
    socket = arguments.socket;
    return 0;
  });
  UTP_SetCallback(c, UtpCallbackId::UTP_ON_ERROR, [this](const UtpCallbackArguments& arguments) -> uint64_t {
    errors.push_back(arguments.error);
    return 0;
  });
}

void UtpLoopbackEnd::Drain() {
  for (;;) {
    sockaddr_storage from;
    socklen_t from_length = sizeof(from);
    const ssize_t n =
        recvfrom(fd.Get(), buffer_.data(), buffer_.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) return;
    UTP_ProcessUdp(context.get(), std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(n)),
                   reinterpret_cast<const sockaddr*>(&from), from_length, nullptr, 0);
  }
}

void PumpPair(UtpLoopbackEnd& a, UtpLoopbackEnd& b, int timeout_ms) {
  pollfd fds[2] = {{a.fd.Get(), POLLIN, 0}, {b.fd.Get(), POLLIN, 0}};
  poll(fds, 2, timeout_ms);
  a.Drain();
  b.Drain();
  UTP_IssueDeferredAcks(b.context.get());
  UTP_IssueDeferredAcks(a.context.get());
  UTP_CheckTimeouts(a.context.get());
  UTP_CheckTimeouts(b.context.get());
}

}  // namespace zuza
