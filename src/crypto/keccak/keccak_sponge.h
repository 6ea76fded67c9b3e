#pragma once
// The Keccak sponge over Keccak-f[1600] with the original multi-rate padding
// pad10*1 (no FIPS 202 domain bits: byte-aligned input is followed by 0x01,
// never 0x06), and the fixed-output-length digests on top of it.
//
// The record is owned by the caller (embedded or on the stack) and holds no
// other memory; one thread at a time per record, nothing shared between them.
// Every call that returns an int answers 0 for success, 1 when refused and 2
// for an unsupported hash bit length. Bits are numbered from the least
// significant bit of each byte.

#include <cstdint>

namespace zuza {

struct alignas(32) KeccakSponge {
  alignas(32) uint64_t lanes[25];  // lane-complemented, see keccak_f1600.h
  alignas(32) uint8_t queue[192];  // partial input block, then the output block
  uint32_t rate;                   // bits, a multiple of 64 below 1600
  uint32_t capacity;               // 1600 - rate
  uint32_t queuedBits;             // input bits in queue; not a multiple of 8 after a partial byte
  uint32_t outputBits;             // fixed by KeccakDigestInit, 0 when none
  uint32_t squeezing;              // 1 once padded
  uint32_t squeezableBits;         // bits of the output block in queue not handed out
};

// hashBitLength 224, 256, 384 or 512, or 0 for no fixed length (rate 1024,
// output drawn with KeccakSpongeSqueeze). Discards any earlier state.
int KeccakDigestInit(KeccakSponge* sponge, int hashBitLength);
// bitLength counts bits; a partial last byte carries its bits in its high-order
// positions and closes the input. data may be null when bitLength is 0.
int KeccakDigestUpdate(KeccakSponge* sponge, const uint8_t* data, uint64_t bitLength);
// Writes outputBits / 8 bytes; a second call continues the output stream.
int KeccakDigestFinal(KeccakSponge* sponge, uint8_t* out);
// One-shot digest for 224, 256, 384 or 512 bits.
int KeccakDigest(int hashBitLength, const uint8_t* data, uint64_t bitLength, uint8_t* out);

int KeccakSpongeInit(KeccakSponge* sponge, unsigned rate, unsigned capacity);
// A partial last byte supplies its low-order bits here.
int KeccakSpongeAbsorb(KeccakSponge* sponge, const uint8_t* data, uint64_t bitLength);
// Pads on first use; bitLength must be a multiple of 8.
int KeccakSpongeSqueeze(KeccakSponge* sponge, uint8_t* out, uint64_t bitLength);

}  // namespace zuza
