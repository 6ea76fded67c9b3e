#pragma once
// PeerVersion: a device's software version, major << 24 | minor << 16 |
// build in one unsigned 32-bit number, and what follows from it for the wire.
// Pure comparisons: any thread may call them.

#include <cstdint>

namespace zuza {

class PeerVersion {
 public:
  // The protocol generation of a peer, 1 to 4: which availability record
  // the peer builds and reads.
  static int GetGeneration(uint32_t version);
};

}  // namespace zuza
