#pragma once
// UsageCounters: the lifetime traffic totals of this device, kept across runs
// in the settings "td" (bytes downloaded) and "tu" (bytes uploaded), which the
// settings file saves with the others.
//
// Threads: any thread; the settings values are atomics.

#include <cstdint>

namespace zuza {

class UsageCounters {
 public:
  UsageCounters() = delete;

  // A negative stored total (a damaged settings file) reads as 0.
  static uint64_t GetTotalDownloadBytes();
  static uint64_t GetTotalUploadBytes();
};

}  // namespace zuza
