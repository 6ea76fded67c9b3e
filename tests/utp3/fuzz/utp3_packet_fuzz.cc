// Datagrams come from anyone who can reach the port. Any bytes must parse,
// or be dropped, exactly as the lengths in their header announce, with the
// bodies inside the datagram; and every missing-set reader, walked over a
// bounded range of distances, must stay inside the bytes it is given and
// answer as a plain expansion of the same bytes does.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "utp3/packet_format.h"

using namespace zuza;
using namespace zuza::Utp3;

namespace {

constexpr uint32_t kWalkedDistances = 4096;

// The expanded bytes of a byte-run list, as far as the walk reaches.
std::vector<uint8_t> ExpandRuns(std::span<const uint8_t> pairs) {
  std::vector<uint8_t> expanded;
  for (size_t i = 0; i + 1 < pairs.size() && expanded.size() < kWalkedDistances / 8; i += 2) {
    if (pairs[i] == 0) {
      expanded.resize(kWalkedDistances / 8, pairs[i + 1]);
      break;
    }
    expanded.insert(expanded.end(), pairs[i], pairs[i + 1]);
  }
  expanded.resize(kWalkedDistances / 8, 0);
  return expanded;
}

void WalkReaders(std::span<const uint8_t> body2, uint8_t stride_seed) {
  const std::vector<uint8_t> expanded = ExpandRuns(body2);
  ByteRunsReader runs(body2);
  ByteRunsReader skipping(body2);
  const uint32_t stride = 1 + stride_seed % 61;
  const BitSetReader bit_set(body2);
  const BloomFilterReader bloom(body2);
  const size_t whole_words = body2.size() / 8;
  for (uint32_t d = 0; d < kWalkedDistances; ++d) {
    const bool run_missing = (expanded[d / 8] >> (d % 8)) & 1;
    if (runs.IsMissing(d) != run_missing) abort();
    if (d % stride == 0 && skipping.IsMissing(d) != run_missing) abort();
    const bool bit_missing = d / 64 < whole_words && ((body2[d / 8] >> (d % 8)) & 1);
    if (bit_set.IsMissing(d) != bit_missing) abort();
    if (bloom.IsMissing(d) && body2.empty()) abort();
  }
  for (uint32_t d : {0x10000u, 0x7fffffffu, 0xffffffffu}) {
    runs.IsMissing(d);
    if (bit_set.IsMissing(d) && d / 64 >= whole_words) abort();
    bloom.IsMissing(d);
  }
  if (runs.IsMissing(0) != (expanded[0] & 1)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A block of exactly the input's size, so that the address sanitizer
  // reports a read past the datagram even when the caller's buffer is larger.
  const std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  const std::span<const uint8_t> datagram(copy.get(), size);

  size_t announced = 0;
  bool known = false;
  if (size >= kPacketHeaderSize) {
    const size_t l = datagram[8] | datagram[9] << 8;
    const size_t e = datagram[10] | datagram[11] << 8;
    const uint8_t code = datagram[0];
    known = code >= 0xbf && code <= 0xc8;
    announced = kPacketHeaderSize;
    if (code == 0xbf) announced += l;
    if (code == 0xc3 || code == 0xc4) announced += e;
    if (code == 0xc2 || code >= 0xc5) announced += e + l;
  }
  const std::optional<ParsedPacket> packet = ParsePacket(datagram);
  if (packet.has_value() != (known && size >= announced)) abort();
  WalkReaders(datagram, size > 0 ? datagram[size - 1] : 0);
  if (!packet) return 0;

  if (!std::equal(datagram.begin(), datagram.begin() + kPacketHeaderSize, packet->header.bytes().begin())) abort();
  const uint8_t* after_header = datagram.data() + kPacketHeaderSize;
  if (!packet->body1.empty() && packet->body1.data() != after_header) abort();
  if (!packet->body2.empty() && packet->body2.data() != after_header + packet->body1.size()) abort();
  if (kPacketHeaderSize + packet->body1.size() + packet->body2.size() != announced) abort();

  const RateReport report = RateReport::Read(packet->body1);
  for (size_t i = packet->body1.size() / RateReport::kEntrySize; i < RateReport::kEntries; ++i) {
    if (!(report.entries[i] == RateReportEntry{})) abort();
  }
  WalkReaders(packet->body2, packet->header.connection_id() & 0xff);
  return 0;
}
