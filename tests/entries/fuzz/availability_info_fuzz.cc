// Availability streams come from peers: any bytes, read by any generation,
// give entries until the first one the stream cannot supply, each taking at
// least two bits, and never read past the end. The first byte picks the
// generation.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "entries/availability_info.h"
#include "entries/availability_info_generations.h"
#include "identity/vavo_secret.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<VavoSecret> provider = VavoSecret::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  if (size == 0) return 0;
  const int generation = 1 + data[0] % 4;
  const std::span<const uint8_t> bits(data + 1, size - 1);
  std::unique_ptr<AvailabilityInfo> decoder = MakeAvailabilityDecoder(generation, {}, bits, *provider);
  size_t entries = 0;
  while (decoder->ReadNext().valid) {
    if (++entries > bits.size() * 4) abort();
  }
  if (decoder->GetHash().empty()) abort();
  return 0;
}
