#pragma once
// LoopbackEnd: a transport context on its own UDP socket on 127.0.0.1, for
// the transports' tests and benchmarks, over either engine generation. What
// the context sends goes out with sendto; Drain feeds it every datagram
// waiting on the socket. PumpPair runs one round for two ends on the calling
// thread. Everything runs on one thread, on the real clock.
//
// Engine is a small traits struct naming the generation's types and calls
// (see utp_loopback_end.h and utp2_loopback_end.h):
//   Context, Socket, Error, CallbackArguments;
//   kSendTo, kOnRead, kOnAccept, kOnError: the callback ids;
//   CreateContext(), SetCallback(context, id, callback);
//   SendResult(arguments, sent, error): what the send callback returns for
//     sendto's result and errno;
//   ProcessUdp(context, datagram, from, from_length);
//   Service(a, b): the round's work for both contexts after the drains;
//   CreateSocket(context), Connect(socket, address, length),
//   Write(socket, bytes), Connected(socket), Reset(socket).

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "utp3/sock_addr.h"
#include "utp3_loopback/loopback_udp.h"

namespace zuza {

template <typename Engine>
struct LoopbackEnd {
  using Context = typename Engine::Context;
  using Socket = typename Engine::Socket;
  using Error = typename Engine::Error;
  using CallbackArguments = typename Engine::CallbackArguments;

  // An invalid fd, with failure set, when no loopback socket can be had.
  explicit LoopbackEnd(std::string& failure);
  LoopbackEnd(const LoopbackEnd&) = delete;
  LoopbackEnd& operator=(const LoopbackEnd&) = delete;

  // Gives every datagram waiting on the socket to the context.
  void Drain();

  // Makes socket and connects it to to; the engine's result.
  int Connect(const Utp3::SockAddr& to) {
    socket = Engine::CreateSocket(context.get());
    return Engine::Connect(socket, to.get(), to.SystemLength());
  }
  // The bytes socket took.
  size_t Write(std::span<const uint8_t> bytes) { return Engine::Write(socket, bytes); }
  bool connected() const { return Engine::Connected(*socket); }
  // The socket was reset.
  bool reset() const { return Engine::Reset(*socket); }

  UniqueFd fd;
  std::unique_ptr<Context> context;
  // The socket the test connects, or the one the context accepted.
  Socket* socket = nullptr;
  uint64_t received = 0;
  // Called with each run of received bytes, besides the count.
  std::function<void(std::span<const uint8_t>)> on_read;
  std::vector<Error> errors;

 private:
  std::vector<uint8_t> buffer_;
};

template <typename Engine>
LoopbackEnd<Engine>::LoopbackEnd(std::string& failure)
    : fd(Utp3::OpenLoopbackUdpSocket(0, failure)), context(Engine::CreateContext()), buffer_(65536) {
  Context* c = context.get();
  Engine::SetCallback(c, Engine::kSendTo, [this](const CallbackArguments& arguments) -> uint64_t {
    const ssize_t sent = sendto(fd.Get(), arguments.buffer.data(), arguments.buffer.size(), 0, arguments.address,
                                arguments.address_length);
    return Engine::SendResult(arguments, sent, sent < 0 ? errno : 0);
  });
  Engine::SetCallback(c, Engine::kOnRead, [this](const CallbackArguments& arguments) -> uint64_t {
    if (on_read) on_read(arguments.buffer);
    received += arguments.buffer.size();
    return 0;
  });
  Engine::SetCallback(c, Engine::kOnAccept, [this](const CallbackArguments& arguments) -> uint64_t {
    socket = arguments.socket;
    return 0;
  });
  Engine::SetCallback(c, Engine::kOnError, [this](const CallbackArguments& arguments) -> uint64_t {
    errors.push_back(arguments.error);
    return 0;
  });
}

template <typename Engine>
void LoopbackEnd<Engine>::Drain() {
  for (;;) {
    sockaddr_storage from;
    socklen_t from_length = sizeof(from);
    const ssize_t n =
        recvfrom(fd.Get(), buffer_.data(), buffer_.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) return;
    Engine::ProcessUdp(context.get(), std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(n)),
                       reinterpret_cast<const sockaddr*>(&from), from_length);
  }
}

// Waits up to timeout_ms for either socket, drains both, then runs the
// engine's round for the two contexts.
template <typename Engine>
void PumpPair(LoopbackEnd<Engine>& a, LoopbackEnd<Engine>& b, int timeout_ms) {
  pollfd fds[2] = {{a.fd.Get(), POLLIN, 0}, {b.fd.Get(), POLLIN, 0}};
  poll(fds, 2, timeout_ms);
  a.Drain();
  b.Drain();
  Engine::Service(a.context.get(), b.context.get());
}

}  // namespace zuza
