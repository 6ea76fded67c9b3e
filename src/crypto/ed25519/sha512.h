#pragma once
// SHA-512 (FIPS 180-4), carried by the Ed25519 primitive for its own hashing
// and used for nothing else. The context is the caller's (on the stack) and
// holds no other memory; one thread at a time per context.

#include <array>
#include <cstdint>
#include <span>

namespace zuza {

struct Sha512Context {
  uint64_t state[8];
  uint64_t bitCount[2];  // bits compressed so far, 128-bit, low word first
  uint32_t buffered;     // bytes waiting in buffer, 0 to 127
  uint8_t buffer[128];
};

void Sha512Init(Sha512Context& context);
// data may be empty with a null pointer.
void Sha512Update(Sha512Context& context, std::span<const uint8_t> data);
std::array<uint8_t, 64> Sha512Final(Sha512Context& context);

}  // namespace zuza
