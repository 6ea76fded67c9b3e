#pragma once
// Utp2LoopbackEnd: a second-generation transport context on its own UDP
// socket on 127.0.0.1 (see loopback_end.h). A full socket buffer is reported
// to the context as would-block, any other failed send as failed. PumpPair
// runs each context's timeouts, acknowledgements and send loop.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "utp2/utp2.h"
#include "utp3_loopback/loopback_end.h"

namespace zuza {

struct Utp2LoopbackEngine {
  using Context = Utp2Context;
  using Socket = UTP2Socket;
  using Error = Utp2Error;
  using CallbackArguments = Utp2CallbackArguments;
  static constexpr Utp2CallbackId kSendTo = Utp2CallbackId::UTP2_SENDTO;
  static constexpr Utp2CallbackId kOnRead = Utp2CallbackId::UTP2_ON_READ;
  static constexpr Utp2CallbackId kOnAccept = Utp2CallbackId::UTP2_ON_ACCEPT;
  static constexpr Utp2CallbackId kOnError = Utp2CallbackId::UTP2_ON_ERROR;

  static std::unique_ptr<Utp2Context> CreateContext() { return UTP2_CreateContext(); }
  static void SetCallback(Utp2Context* context, Utp2CallbackId id, Utp2Callback callback) {
    UTP2_SetCallback(context, id, std::move(callback));
  }
  static uint64_t SendResult(const Utp2CallbackArguments& arguments, ssize_t sent, int error);
  static void ProcessUdp(Utp2Context* context, std::span<const uint8_t> datagram, const sockaddr* from,
                         socklen_t from_length);
  static void Service(Utp2Context* a, Utp2Context* b);
  static UTP2Socket* CreateSocket(Utp2Context* context) { return UTP2_CreateSocket(context); }
  static int Connect(UTP2Socket* socket, const sockaddr* address, socklen_t length) {
    return UTP2_Connect(socket, address, length);
  }
  static size_t Write(UTP2Socket* socket, std::span<const uint8_t> bytes) { return UTP2_Write(socket, bytes); }
  static bool Connected(const UTP2Socket& socket) { return socket.state == Utp2SocketState::CONNECTED; }
  static bool Reset(const UTP2Socket& socket) { return socket.state == Utp2SocketState::RESET; }
};

// Made once, in the library.
extern template struct LoopbackEnd<Utp2LoopbackEngine>;
using Utp2LoopbackEnd = LoopbackEnd<Utp2LoopbackEngine>;

}  // namespace zuza
