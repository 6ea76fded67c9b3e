#include "utp3/in_mem_log.h"

#include <string>

#include "utp3/log_sink.h"

namespace zuza {

namespace Utp3 {

namespace {

constinit InMemLog global_log;

}  // namespace

InMemLog& InMemLog::Global() {
  return global_log;
}

void InMemLog::Record(const char* event, const char* fields, uint64_t v0, uint64_t v1, uint64_t v2, uint64_t v3) {
  const uint64_t i = counter_.fetch_add(1, std::memory_order_relaxed);
  if (i == kRecords) {
    on_.store(0, std::memory_order_seq_cst);
    Dump();
  }
  Slot& slot = ring_[i % kRecords];
  slot.event.store(event, std::memory_order_relaxed);
  slot.fields.store(fields, std::memory_order_relaxed);
  slot.values[0].store(v0, std::memory_order_relaxed);
  slot.values[1].store(v1, std::memory_order_relaxed);
  slot.values[2].store(v2, std::memory_order_relaxed);
  slot.values[3].store(v3, std::memory_order_relaxed);
}

void InMemLog::Dump() {
  uint8_t expected = 0;
  if (!dumped_.compare_exchange_strong(expected, 1, std::memory_order_seq_cst)) return;
  std::string line;
  for (Slot& slot : ring_) {
    const char* event = slot.event.load(std::memory_order_relaxed);
    if (event == nullptr) continue;
    const char* fields = slot.fields.load(std::memory_order_relaxed);
    line.assign(event).append("\t").append(fields == nullptr ? "" : fields);
    for (const std::atomic<uint64_t>& value : slot.values) {
      line.append("\t").append(std::to_string(value.load(std::memory_order_relaxed)));
    }
    LogToSink(line);
    slot.event.store(nullptr, std::memory_order_relaxed);
  }
  LogToSink("UTP3 inmem dump complete");
}

void InMemLog::Toggle() {
  if (IsOn()) {
    LogToSink("UTP3 inmem logging off");
    on_.store(0, std::memory_order_seq_cst);
    Dump();
  } else {
    dumped_.store(0, std::memory_order_seq_cst);
    on_.store(1, std::memory_order_seq_cst);
    // Said once it holds, so whatever follows the line is traced.
    LogToSink("UTP3 inmem logging enabled");
  }
}

}  // namespace Utp3

}  // namespace zuza
