#pragma once
// Keccak-f[1600] permutation routines over a 25-lane state held in the
// lane-complemented representation: stored lanes 1, 2, 8, 12, 17 and 20 are
// the inverse of the true lanes, the others are true. Every routine takes and
// leaves the state in that form; the XOR of input needs no correction, and
// only extraction inverts those lanes back. Lane i is x + 5y.
//
// Input lanes are read little-endian from `data` at any alignment. No state
// outside the caller's lanes, so any thread may run them on its own state.

#include <cstddef>
#include <cstdint>

namespace zuza {

void Keccak1600InitLanes(uint64_t* lanes);
// Copies the first laneCount true lanes to out (laneCount * 8 bytes).
void Keccak1600Extract(const uint64_t* lanes, uint8_t* out, unsigned laneCount);
void Keccak1600Extract1024(const uint64_t* lanes, uint8_t* out);

void Keccak1600Permute(uint64_t* lanes);
// XORs laneCount (1 to 24) input lanes into the state, then permutes.
void Keccak1600XorPermute(uint64_t* lanes, const uint8_t* data, unsigned laneCount);
// The same for the common rates, one block of rate/64 lanes each.
void Keccak1600XorPermute576(uint64_t* lanes, const uint8_t* data);
void Keccak1600XorPermute832(uint64_t* lanes, const uint8_t* data);
void Keccak1600XorPermute1024(uint64_t* lanes, const uint8_t* data);
void Keccak1600XorPermute1088(uint64_t* lanes, const uint8_t* data);
void Keccak1600XorPermute1152(uint64_t* lanes, const uint8_t* data);
void Keccak1600XorPermute1344(uint64_t* lanes, const uint8_t* data);

}  // namespace zuza
