#pragma once
// The program's seeded pseudo-random generator (MT19937, 32-bit words) for
// non-secret random choices. Never use it for tokens, secrets, salts or
// identifiers that grant access: those come from FillCryptoRandomBytes.
//
// MersenneTwister is one generator without a lock. The free functions use
// the process-wide generator under a mutex, so any thread may call them;
// start-up seeds it with SeedRandomGenerator (crypto/seed_random_generator.h)
// before the service threads start.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zuza {

class MersenneTwister {
 public:
  // Unseeded: every output is 0.
  MersenneTwister() = default;

  // The published single-word seeding.
  void SeedWord(uint32_t seed);
  // The published array seeding (init_by_array). An empty key is reported
  // and leaves the generator seeded as init_by_array starts it.
  void SeedByArray(std::span<const uint32_t> key);
  uint32_t Next();

 private:
  static constexpr int kStateWords = 624;
  uint32_t state_[kStateWords] = {};
  int index_ = kStateWords;
};

void SeedRandomGeneratorWord(uint32_t seed);
void SeedRandomGeneratorArray(std::span<const uint32_t> key);

uint32_t RandomUInt32();
// Successive outputs, four bytes each, least significant first; a final part
// shorter than four bytes takes the low bytes of one more output.
void RandomFill(std::span<uint8_t> buffer);

}  // namespace zuza
