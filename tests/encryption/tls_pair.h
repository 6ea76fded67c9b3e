#pragma once
// Two TLS endpoints joined in memory: whatever one sends to the peer is fed
// to the other in pieces of a chosen size, until neither has anything left
// to carry. Works for any pair of endpoints that can be given bytes (the
// contexts, the handlers).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "encryption/recording_return_pipe.h"

namespace zuza {

// One side: its return pipe and how it takes received bytes.
struct TlsEndpoint {
  RecordingReturnPipe pipe;
  std::function<void(std::span<const uint8_t>, RecordingReturnPipe&)> receive;
};

// Carries bytes both ways in pieces of at most `chunk` bytes (0: all that
// waits in one piece) until both sides are quiet. Bounded: a pair that keeps
// talking fails the caller's later checks instead of hanging.
inline void Pump(TlsEndpoint& a, TlsEndpoint& b, size_t chunk) {
  for (int round = 0; round < 10000; ++round) {
    if (a.pipe.to_peer.empty() && b.pipe.to_peer.empty()) return;
    for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      const ByteVector bytes = from->pipe.TakeToPeer();
      const size_t piece = chunk == 0 ? std::max<size_t>(bytes.size(), 1) : chunk;
      for (size_t offset = 0; offset < bytes.size(); offset += piece) {
        const size_t n = std::min(piece, bytes.size() - offset);
        to->receive(std::span<const uint8_t>(bytes.data() + offset, n), to->pipe);
      }
    }
  }
}

}  // namespace zuza
