// Formatted log lines per second: the format engine against snprintf for a
// typical line (text, number, size, address). snprintf has no size or address
// conversions, so its line spells them out with plain ones.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "base/localized_text_table.h"
#include "base/sockaddr.h"
#include "base/strfmt.h"

namespace zuza {

namespace {

struct LogLineInput {
  const char* name = "Documents/report-final.odt";
  int piece = 1234;
  int64_t size = 1536000;
  SockAddr peer;

  LogLineInput() {
    LocalizedTextTable::BuildDefaultStrings();
    peer.SetIPv4(0xC0A80117, 51413);  // 192.168.1.23
  }
};

void BM_FormatToBuffer(benchmark::State& state) {
  LogLineInput in;
  char line[256];
  for (auto _ : state) {
    size_t n = FormatToBuffer(line, sizeof line, "piece %s #%d (%Z) from %A", in.name, in.piece, in.size,
                              &in.peer);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatToBuffer);

void BM_Snprintf(benchmark::State& state) {
  LogLineInput in;
  char line[256];
  for (auto _ : state) {
    uint32_t ip = in.peer.GetIPv4();
    int n = snprintf(line, sizeof line, "piece %s #%d (%.1f kB) from %u.%u.%u.%u:%u", in.name, in.piece,
                     static_cast<double>(in.size) / 1024.0, ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255,
                     ip & 255, static_cast<unsigned>(in.peer.port));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Snprintf);

// A new string per line.
void BM_FormatString(benchmark::State& state) {
  LogLineInput in;
  for (auto _ : state) {
    std::string text = FormatString("piece %s #%d (%Z) from %A", in.name, in.piece, in.size, &in.peer);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatString);

}  // namespace

}  // namespace zuza
