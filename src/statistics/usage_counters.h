#pragma once
// UsageCounters: the lifetime traffic totals of this device, kept across runs
// in the settings "td" (bytes downloaded) and "tu" (bytes uploaded), which the
// settings file saves with the others; and the bytes of the datagrams that
// reached the discovery sockets without being sync packets, counted for this
// run only.
//
// Threads: any thread; the settings values and the count are atomics.

#include <cstdint>

namespace zuza {

class UsageCounters {
 public:
  UsageCounters() = delete;

  // A negative stored total (a damaged settings file) reads as 0.
  static uint64_t GetTotalDownloadBytes();
  static uint64_t GetTotalUploadBytes();

  // The network thread adds each foreign datagram's length.
  static void AddForeignPacketBytes(uint64_t bytes);
  static uint64_t GetForeignPacketBytes();
};

}  // namespace zuza
