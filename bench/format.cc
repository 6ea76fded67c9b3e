// Formatted log lines per second: the format engine against snprintf for a
// typical line (text, number, size, address). snprintf has no size or address
// conversions, so its line spells them out with plain ones. Then the cost of
// each conversion of the sync's log lines alone (BM_FormatConversion).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/bytevector.h"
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

// What each conversion a sync log line carries costs, alone in a line with
// the same literal text: the literal alone is the baseline to subtract.
// (A path in quotes, a socket address with its port, a 20-byte hash in hex,
// an object's address, a printable object.)
class ShortName final : public StringSerializable {
 public:
  std::string ToString() const override { return "9C7F:F166"; }
};

void BM_FormatConversion(benchmark::State& state, int which) {
  LogLineInput in;
  const std::string path = "/home/user/Sync/small/dir05/file00123";
  uint8_t hash[20];
  for (int i = 0; i < 20; ++i) hash[i] = static_cast<uint8_t>(i * 37);
  const ShortName name;
  char line[256];
  for (auto _ : state) {
    size_t n = 0;
    switch (which) {
      case 0: n = FormatToBuffer(line, sizeof line, "entry for file: "); break;
      case 1: n = FormatToBuffer(line, sizeof line, "entry for file: \"%s\"", path.c_str()); break;
      case 2: n = FormatToBuffer(line, sizeof line, "entry for file: %A", &in.peer); break;
      case 3: n = FormatToBuffer(line, sizeof line, "entry for file: %H", hash); break;
      case 4: n = FormatToBuffer(line, sizeof line, "entry for file: %p", static_cast<const void*>(&in)); break;
      case 5: n = FormatToBuffer(line, sizeof line, "entry for file: %O", &name); break;
      default: break;
    }
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_FormatConversion, literal_only, 0);
BENCHMARK_CAPTURE(BM_FormatConversion, quoted_path, 1);
BENCHMARK_CAPTURE(BM_FormatConversion, address_with_port, 2);
BENCHMARK_CAPTURE(BM_FormatConversion, hash_hex, 3);
BENCHMARK_CAPTURE(BM_FormatConversion, pointer, 4);
BENCHMARK_CAPTURE(BM_FormatConversion, printable_object, 5);

}  // namespace

}  // namespace zuza
