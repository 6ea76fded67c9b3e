#pragma once
// UtpLoopbackEnd: a first-generation transport context on its own UDP socket
// on 127.0.0.1 (see loopback_end.h). A send that fails is not reported to
// the context. PumpPair issues each context's deferred acknowledgements and
// checks its timeouts.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "utp/utp.h"
#include "utp3_loopback/loopback_end.h"

namespace zuza {

struct UtpLoopbackEngine {
  using Context = UtpContext;
  using Socket = UTPSocket;
  using Error = UtpError;
  using CallbackArguments = UtpCallbackArguments;
  static constexpr UtpCallbackId kSendTo = UtpCallbackId::UTP_SENDTO;
  static constexpr UtpCallbackId kOnRead = UtpCallbackId::UTP_ON_READ;
  static constexpr UtpCallbackId kOnAccept = UtpCallbackId::UTP_ON_ACCEPT;
  static constexpr UtpCallbackId kOnError = UtpCallbackId::UTP_ON_ERROR;

  static std::unique_ptr<UtpContext> CreateContext() { return UTP_CreateContext(); }
  static void SetCallback(UtpContext* context, UtpCallbackId id, UtpCallback callback) {
    UTP_SetCallback(context, id, std::move(callback));
  }
  static uint64_t SendResult(const UtpCallbackArguments& arguments, ssize_t sent, int error);
  static void ProcessUdp(UtpContext* context, std::span<const uint8_t> datagram, const sockaddr* from,
                         socklen_t from_length);
  static void Service(UtpContext* a, UtpContext* b);
  static UTPSocket* CreateSocket(UtpContext* context) { return UTP_CreateSocket(context); }
  static int Connect(UTPSocket* socket, const sockaddr* address, socklen_t length) {
    return UTP_Connect(socket, address, length);
  }
  static size_t Write(UTPSocket* socket, std::span<const uint8_t> bytes) { return UTP_Write(socket, bytes); }
  static bool Connected(const UTPSocket& socket) { return socket.state == UtpSocketState::CONNECTED; }
  static bool Reset(const UTPSocket& socket) { return socket.state == UtpSocketState::RESET; }
};

// Made once, in the library.
extern template struct LoopbackEnd<UtpLoopbackEngine>;
using UtpLoopbackEnd = LoopbackEnd<UtpLoopbackEngine>;

}  // namespace zuza
