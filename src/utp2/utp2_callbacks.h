#pragma once
// The second-generation transport's callback table: the 16 entry points
// through which the engine reads clocks and randomness, sends datagrams and
// reports events to its owner. The argument record is the first
// generation's, naming this generation's context, socket and enumerations.
// The engine calls them on the thread that called into it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "utp/utp_callbacks.h"

namespace zuza {

struct Utp2Context;
struct UTP2Socket;

enum class Utp2CallbackId : uint8_t {
  UTP2_ON_FIREWALL = 0,
  UTP2_ON_ACCEPT = 1,
  UTP2_ON_CONNECT = 2,
  UTP2_ON_ERROR = 3,
  UTP2_ON_READ = 4,
  UTP2_ON_OVERHEAD_STATISTICS = 5,
  UTP2_ON_STATE_CHANGE = 6,
  UTP2_GET_READ_BUFFER_SIZE = 7,
  UTP2_GET_UDP_MTU = 8,
  UTP2_GET_UDP_OVERHEAD = 9,
  UTP2_GET_MILLISECONDS = 10,
  UTP2_GET_MICROSECONDS = 11,
  UTP2_GET_RANDOM = 12,
  UTP2_LOG = 13,
  UTP2_SENDTO = 14,
  UTP2_GET_MAX_UDP_MTU = 15,
};
inline constexpr size_t kUtp2CallbackCount = 16;

// Passed to UTP2_ON_STATE_CHANGE.
enum class Utp2StateEvent : uint8_t {
  UTP2_STATE_CONNECT = 1,
  UTP2_STATE_WRITABLE = 2,
  UTP2_STATE_EOF = 3,
  UTP2_STATE_DESTROYING = 4,
  // Everything queued has been acknowledged.
  UTP2_STATE_DRAINED = 5,
};

// Passed to UTP2_ON_ERROR.
enum class Utp2Error : uint8_t {
  UTP2_ECONNREFUSED = 1,
  UTP2_ECONNRESET = 2,
  UTP2_ETIMEDOUT = 3,
  // Sending the connect datagram failed.
  UTP2_ESENDFAILED = 4,
};

// What UTP2_SENDTO writes through the record's send_status.
enum class Utp2SendStatus : uint8_t { sent = 0, would_block = 1, failed = 2 };

using Utp2CallbackArguments = UtpCallbackRecord<Utp2Context, UTP2Socket, Utp2CallbackId, Utp2Error, Utp2StateEvent>;

// An empty function means the callback is not registered.
using Utp2Callback = std::function<uint64_t(const Utp2CallbackArguments&)>;
using Utp2CallbackTable = std::array<Utp2Callback, kUtp2CallbackCount>;

}  // namespace zuza
