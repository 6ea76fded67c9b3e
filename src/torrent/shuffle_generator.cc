#include "torrent/shuffle_generator.h"

#include <cstdint>
#include <cstdlib>

namespace zuza {

namespace {

constexpr uint32_t kMinstdModulus = 2147483647u;

}  // namespace

std::minstd_rand0 MakeShuffleGenerator() {
  uint32_t seed = static_cast<uint32_t>(std::rand()) % kMinstdModulus;
  if (seed == 0) seed = 1;
  return std::minstd_rand0(seed);
}

}  // namespace zuza
