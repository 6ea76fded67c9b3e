#include "crypto/seed_random_generator.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "base/byte_copy.h"
#include "base/log.h"
#include "base/random_generator.h"
#include "crypto/hash.h"
#include "platform/monotonic_clock.h"
#include "platform/random_bytes.h"

namespace zuza {

int SeedRandomGenerator() {
  unsigned char seed[20];
  if (ReadRandomBytes(seed, sizeof seed) < sizeof seed) {
    memset(seed, 0, sizeof seed);
    WriteLittleEndian32(seed + 8, static_cast<uint32_t>(getpid()));
    WriteLittleEndian32(seed + 16, static_cast<uint32_t>(GetWallClockSeconds()));
  }
  SeedRandomGeneratorFromBytes(seed);
  return 1;
}

void SeedRandomGeneratorFromBytes(const unsigned char (&seed)[20]) {
  std::unique_ptr<BaseHash> sha1 = CreateSha1Hash();
  sha1->Update(seed, sizeof seed);
  ByteVector digest = sha1->Final();
  // The digest only mixes the seed; were it missing, the seed itself serves.
  const unsigned char* words = LOG_ASSERT(digest.size() == sizeof seed) ? digest.data() : seed;
  uint32_t key[5];
  for (int i = 0; i < 5; ++i) key[i] = ReadLittleEndian32(words + 4 * i);
  SeedRandomGeneratorArray(key);
}

}  // namespace zuza
