#pragma once
// The first-generation transport's callback record: the 16 entry points
// through which the engine reads clocks and randomness, sends datagrams and
// reports events to its owner, and the argument record each one receives
// (a template the second generation fills with its own types). The engine
// calls them on the thread that called into it.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace zuza {

struct UtpContext;
struct UTPSocket;

enum class UtpCallbackId : uint8_t {
  UTP_ON_FIREWALL = 0,
  UTP_ON_ACCEPT = 1,
  UTP_ON_CONNECT = 2,
  UTP_ON_ERROR = 3,
  UTP_ON_READ = 4,
  UTP_ON_OVERHEAD_STATISTICS = 5,
  UTP_ON_STATE_CHANGE = 6,
  UTP_GET_READ_BUFFER_SIZE = 7,
  UTP_ON_DELAY_SAMPLE = 8,
  UTP_GET_UDP_MTU = 9,
  UTP_GET_UDP_OVERHEAD = 10,
  UTP_GET_MILLISECONDS = 11,
  UTP_GET_MICROSECONDS = 12,
  UTP_GET_RANDOM = 13,
  UTP_LOG = 14,
  UTP_SENDTO = 15,
};
inline constexpr size_t kUtpCallbackCount = 16;

// Passed to UTP_ON_STATE_CHANGE.
enum class UtpStateEvent : uint8_t {
  UTP_STATE_CONNECT = 1,
  UTP_STATE_WRITABLE = 2,
  UTP_STATE_EOF = 3,
  UTP_STATE_DESTROYING = 4,
};

// Passed to UTP_ON_ERROR.
enum class UtpError : uint8_t {
  UTP_ECONNREFUSED = 1,
  UTP_ECONNRESET = 2,
  UTP_ETIMEDOUT = 3,
};

// Passed to UTP_ON_OVERHEAD_STATISTICS.
enum class UtpTrafficKind : uint8_t {
  payload = 0,
  connect = 1,
  close = 2,
  ack = 3,
  header = 4,
  retransmit = 5,
};

// UTP_SENDTO's flags: the datagram is an MTU probe.
inline constexpr uint32_t kUtpDontFragment = 2;

// The argument record every callback receives; each transport generation
// names its own context, socket and enumerations.
template <typename Context, typename Socket, typename CallbackId, typename Error, typename StateEvent>
struct UtpCallbackRecord {
  Context* context = nullptr;
  Socket* socket = nullptr;  // absent for context-level calls and for the send callback
  // The read callback's payload, the send callback's datagram, the log's line.
  std::span<const uint8_t> buffer{};
  uint32_t flags = 0;
  CallbackId id{};
  // The firewall, accept and send callbacks.
  const sockaddr* address = nullptr;
  socklen_t address_length = 0;
  // The overhead statistics.
  bool send = false;
  size_t length = 0;  // the byte count, UDP overhead included
  UtpTrafficKind traffic_kind = UtpTrafficKind::payload;
  // UTP_ON_DELAY_SAMPLE, in milliseconds.
  uint32_t delay_sample = 0;
  Error error{};
  StateEvent state{};
  // The second generation's send callback writes its outcome here (0 sent,
  // 1 the socket would block, 2 any other error); null elsewhere.
  uint8_t* send_status = nullptr;

  std::string_view text() const { return {reinterpret_cast<const char*>(buffer.data()), buffer.size()}; }
};

using UtpCallbackArguments = UtpCallbackRecord<UtpContext, UTPSocket, UtpCallbackId, UtpError, UtpStateEvent>;

// An empty function means the callback is not registered.
using UtpCallback = std::function<uint64_t(const UtpCallbackArguments&)>;
using UtpCallbackTable = std::array<UtpCallback, kUtpCallbackCount>;

}  // namespace zuza
