#pragma once
// InMemLog: a ring of fixed-size trace records that hot paths fill at almost
// no cost while it is on, written to the engine's log sink in one go when it
// is switched off or when it fills up for the first time. A record is an
// event name and the names of its values (constant texts, the names separated
// by ";") and four unsigned values.
//
// The write counter is never reset, so only the first period of recording can
// end by filling up; later periods overwrite the oldest records and keep the
// latest kRecords until they are switched off. A dump prints, in slot order,
// every record written since the previous dump that was not overwritten.
//
// Threads: any thread may Record; the atomic counter gives each record its own
// slot. The words of a record are relaxed atomics: a record overwritten while
// a dump reads it may print words of both, which is acceptable for a trace,
// and nothing else is published through them. Toggle is an ordinary call
// (never made inside a signal handler); Dump runs at most once per period.

#include <array>
#include <atomic>
#include <cstdint>

namespace zuza {

namespace Utp3 {

class InMemLog {
 public:
  static constexpr uint64_t kRecords = 65536;

  constexpr InMemLog() = default;
  InMemLog(const InMemLog&) = delete;
  InMemLog& operator=(const InMemLog&) = delete;

  // The process's ring, 3 MiB of static storage.
  static InMemLog& Global();

  // Callers test this first and record only when it is on: a trace point
  // that is off costs this one byte read.
  bool IsOn() const { return on_.load(std::memory_order_relaxed) != 0; }

  // Takes the next slot; the record that finds the ring full for the first
  // time switches recording off and dumps before it is stored.
  void Record(const char* event, const char* fields, uint64_t v0 = 0, uint64_t v1 = 0, uint64_t v2 = 0,
              uint64_t v3 = 0);
  // Writes each recorded slot as "event\tfields\tv0\tv1\tv2\tv3" and clears
  // it, then "UTP3 inmem dump complete"; nothing when this period was dumped.
  void Dump();
  // Switches recording on, or off with a dump.
  void Toggle();

 private:
  struct alignas(16) Slot {
    std::atomic<const char*> event{nullptr};
    std::atomic<const char*> fields{nullptr};
    std::array<std::atomic<uint64_t>, 4> values{};
  };

  std::array<Slot, kRecords> ring_{};
  std::atomic<uint64_t> counter_{0};
  std::atomic<uint8_t> on_{0};
  std::atomic<uint8_t> dumped_{0};
};

}  // namespace Utp3

}  // namespace zuza
