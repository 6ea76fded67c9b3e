#pragma once

namespace zuza {

// Seeding the process-wide pseudo-random generator (base/random_generator.h)
// from the system's random bytes mixed through SHA-1. Start-up calls
// SeedRandomGenerator once during process set-up, before the service threads
// start; the generator serves non-secret random choices only.

// Seeds from 20 bytes of the random device or, when it gives fewer, from the
// process id and the wall-clock time. Always returns 1.
int SeedRandomGenerator();

// Seeds from the given bytes as SeedRandomGenerator does from the random ones:
// their SHA-1 digest, read as five little-endian words, is the array seed.
void SeedRandomGeneratorFromBytes(const unsigned char (&seed)[20]);

}  // namespace zuza
