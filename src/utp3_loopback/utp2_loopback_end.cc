#include "utp3_loopback/utp2_loopback_end.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "utp3_loopback/loopback_udp.h"

namespace zuza {

Utp2LoopbackEnd::Utp2LoopbackEnd(std::string& failure)
    : fd(Utp3::OpenLoopbackUdpSocket(0, failure)), context(UTP2_CreateContext()), buffer_(65536) {
  Utp2Context* c = context.get();
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_SENDTO, [this](const Utp2CallbackArguments& arguments) -> uint64_t {
    ssize_t sent = sendto(fd.Get(), arguments.buffer.data(), arguments.buffer.size(), 0, arguments.address,
                          arguments.address_length);
    if (sent >= 0) return static_cast<uint64_t>(sent);
    Utp2SendStatus status =
        errno == EAGAIN || errno == EWOULDBLOCK ? Utp2SendStatus::would_block : Utp2SendStatus::failed;
    *arguments.send_status = static_cast<uint8_t>(status);
    return 0;
  });
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_ON_READ, [this](const Utp2CallbackArguments& arguments) -> uint64_t {
    if (on_read) on_read(arguments.buffer);
    received += arguments.buffer.size();
    return 0;
  });
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_ON_ACCEPT, [this](const Utp2CallbackArguments& arguments) -> uint64_t {
    socket = arguments.socket;
    return 0;
  });
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_ON_ERROR, [this](const Utp2CallbackArguments& arguments) -> uint64_t {
    errors.push_back(arguments.error);
    return 0;
  });
}

void Utp2LoopbackEnd::Drain() {
  for (;;) {
    sockaddr_storage from;
    socklen_t from_length = sizeof(from);
    const ssize_t n =
        recvfrom(fd.Get(), buffer_.data(), buffer_.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) return;
    UTP2_ProcessUdp(context.get(), std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(n)),
                    reinterpret_cast<const sockaddr*>(&from), from_length);
  }
}

void PumpPair(Utp2LoopbackEnd& a, Utp2LoopbackEnd& b, int timeout_ms) {
  pollfd fds[2] = {{a.fd.Get(), POLLIN, 0}, {b.fd.Get(), POLLIN, 0}};
  poll(fds, 2, timeout_ms);
  a.Drain();
  b.Drain();
  UTP2_CheckTimeouts(a.context.get());
  UTP2_CheckTimeouts(b.context.get());
}

}  // namespace zuza
