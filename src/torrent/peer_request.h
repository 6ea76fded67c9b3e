#pragma once
// PeerRequest: one block request received from the peer. Held by a shared
// reference: the connection's queue and the disk read in flight both hold
// it, and a cancel may drop it from the queue while its read runs.

#include <cstdint>
#include <memory>

namespace zuza {

class DiskBuffer;

struct PeerRequest {
  uint64_t piece = 0;
  uint64_t begin = 0;
  uint64_t length = 0;
  // Monotonic microseconds at arrival.
  uint64_t received_at = 0;
  // Holds the memory the disk read fills; null until it is issued.
  std::shared_ptr<DiskBuffer> data;
  // The request's bytes inside data (a whole-piece read's buffer may serve
  // several requests); valid once the read completed with 0.
  const uint8_t* bytes = nullptr;
  bool read_issued = false;
};

}  // namespace zuza
