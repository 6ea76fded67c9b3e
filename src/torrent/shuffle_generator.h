#pragma once
// The random generator that orders ties and samples in this library: the
// minimal-standard linear congruential generator (16807, 2147483647),
// seeded from the C library's rand so that a test that seeds srand sees the
// same order every run. One generator per shuffle; any thread.

#include <random>

namespace zuza {

// Seeded with rand() modulo 2147483647, or 1 when that is 0 (a zero seed
// would stick at zero).
std::minstd_rand0 MakeShuffleGenerator();

static_assert(std::minstd_rand0::multiplier == 16807 && std::minstd_rand0::modulus == 2147483647);

}  // namespace zuza
