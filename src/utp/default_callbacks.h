#pragma once
// The callbacks a first- or second-generation context starts with, before
// its owner registers its own: the UDP MTU and the overhead of a datagram by
// the peer's family, clocks that never go backwards, randomness. Installed
// by the context's constructor; the callbacks run on the thread that calls
// into the engine.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/random_generator.h"
#include "platform/monotonic_clock.h"

namespace zuza {

// Whether the callback's socket has an IPv6 peer; false for context-level
// calls.
template <typename Arguments>
bool CallbackPeerIsIPv6(const Arguments& arguments) {
  return arguments.socket != nullptr && !arguments.socket->peer.IsIPv4Mapped();
}

// The callback ids of one generation that get a default.
template <typename CallbackId>
struct DefaultCallbackIds {
  CallbackId udp_mtu;
  CallbackId udp_overhead;
  CallbackId milliseconds;
  CallbackId microseconds;
  CallbackId random;
};

template <typename Arguments, typename Table>
void SetDefaultCallbacks(Table& callbacks, const DefaultCallbackIds<decltype(Arguments::id)>& ids) {
  using CallbackId = decltype(Arguments::id);
  auto set = [&callbacks](CallbackId id, typename Table::value_type callback) {
    callbacks[static_cast<size_t>(id)] = std::move(callback);
  };
  set(ids.udp_mtu,
      [](const Arguments& arguments) -> uint64_t { return CallbackPeerIsIPv6(arguments) ? 1232 : 1402; });
  set(ids.udp_overhead,
      [](const Arguments& arguments) -> uint64_t { return CallbackPeerIsIPv6(arguments) ? 76 : 28; });
  // One context's two clocks share the last reading: a smaller one gives
  // the previous value again.
  auto previous = std::make_shared<uint64_t>(0);
  auto microseconds = [previous] {
    *previous = std::max(*previous, GetMonotonicMicroseconds());
    return *previous;
  };
  set(ids.milliseconds, [microseconds](const Arguments&) -> uint64_t { return microseconds() / 1000; });
  set(ids.microseconds, [microseconds](const Arguments&) -> uint64_t { return microseconds(); });
  set(ids.random, [](const Arguments&) -> uint64_t { return RandomUInt32(); });
}

}  // namespace zuza
