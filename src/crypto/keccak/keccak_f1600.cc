#include "crypto/keccak/keccak_f1600.h"

#include <bit>
#include <cstring>
#include <utility>

namespace zuza {

// Each permutation routine must run its 24 rounds as one straight-line body
// with the lanes in locals: the rounds and the lane loads are expanded from
// index sequences into always-inlined code, so no routine loops or calls.

namespace {

constexpr uint64_t kKeccakRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// All ones for the lanes stored inverted: (x, y) = (1,0), (2,0), (3,1), (2,2), (2,3), (0,4).
constexpr uint64_t kComplement[25] = {
    0,     ~0ULL, ~0ULL, 0,     0,  //
    0,     0,     0,     ~0ULL, 0,  //
    0,     0,     ~0ULL, 0,     0,  //
    0,     0,     ~0ULL, 0,     0,  //
    ~0ULL, 0,     0,     0,     0,
};

// The host is little-endian: lanes are bytes 8i..8i+7 as they stand.
inline uint64_t LoadLane(const uint8_t* bytes) {
  uint64_t lane;
  memcpy(&lane, bytes, sizeof lane);
  return lane;
}

inline void StoreLane(uint8_t* bytes, uint64_t lane) {
  memcpy(bytes, &lane, sizeof lane);
}

template <int n>
[[gnu::always_inline]] inline uint64_t Rotl(uint64_t lane) {
  return std::rotl(lane, n);
}

// One round from a into e. Theta, rho, pi and iota act on the stored lanes
// unchanged; theta thereby inverts columns 0 and 3 as well, so the inverted
// lanes that reach chi form a fixed pattern. Chi is rewritten with De Morgan's
// laws for that pattern so that its results are stored inverted exactly at the
// six complemented positions again, with five inversions a round.
[[gnu::always_inline]] inline void Round(const uint64_t* a, uint64_t* e, uint64_t rc) {
  const uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
  const uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
  const uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
  const uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
  const uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
  const uint64_t d0 = c4 ^ Rotl<1>(c1);
  const uint64_t d1 = c0 ^ Rotl<1>(c2);
  const uint64_t d2 = c1 ^ Rotl<1>(c3);
  const uint64_t d3 = c2 ^ Rotl<1>(c4);
  const uint64_t d4 = c3 ^ Rotl<1>(c0);
  {
    const uint64_t b0 = a[0] ^ d0, b1 = Rotl<44>(a[6] ^ d1), b2 = Rotl<43>(a[12] ^ d2),
                   b3 = Rotl<21>(a[18] ^ d3), b4 = Rotl<14>(a[24] ^ d4);
    const uint64_t n2 = ~b2;
    e[0] = b0 ^ (b1 | b2);
    e[1] = b1 ^ (n2 | b3);
    e[2] = b2 ^ (b3 & b4);
    e[3] = b3 ^ (b4 | b0);
    e[4] = b4 ^ (b0 & b1);
  }
  {
    const uint64_t b0 = Rotl<28>(a[3] ^ d3), b1 = Rotl<20>(a[9] ^ d4), b2 = Rotl<3>(a[10] ^ d0),
                   b3 = Rotl<45>(a[16] ^ d1), b4 = Rotl<61>(a[22] ^ d2);
    const uint64_t n4 = ~b4;
    e[5] = b0 ^ (b1 | b2);
    e[6] = b1 ^ (b2 & b3);
    e[7] = b2 ^ (b3 | n4);
    e[8] = b3 ^ (b4 | b0);
    e[9] = b4 ^ (b0 & b1);
  }
  {
    const uint64_t b0 = Rotl<1>(a[1] ^ d1), b1 = Rotl<6>(a[7] ^ d2), b2 = Rotl<25>(a[13] ^ d3),
                   b3 = Rotl<8>(a[19] ^ d4), b4 = Rotl<18>(a[20] ^ d0);
    const uint64_t n3 = ~b3;
    e[10] = b0 ^ (b1 | b2);
    e[11] = b1 ^ (b2 & b3);
    e[12] = b2 ^ (n3 & b4);
    e[13] = n3 ^ (b4 | b0);
    e[14] = b4 ^ (b0 & b1);
  }
  {
    const uint64_t b0 = Rotl<27>(a[4] ^ d4), b1 = Rotl<36>(a[5] ^ d0), b2 = Rotl<10>(a[11] ^ d1),
                   b3 = Rotl<15>(a[17] ^ d2), b4 = Rotl<56>(a[23] ^ d3);
    const uint64_t n3 = ~b3;
    e[15] = b0 ^ (b1 & b2);
    e[16] = b1 ^ (b2 | b3);
    e[17] = b2 ^ (n3 | b4);
    e[18] = n3 ^ (b4 & b0);
    e[19] = b4 ^ (b0 | b1);
  }
  {
    const uint64_t b0 = Rotl<62>(a[2] ^ d2), b1 = Rotl<55>(a[8] ^ d3), b2 = Rotl<39>(a[14] ^ d4),
                   b3 = Rotl<41>(a[15] ^ d0), b4 = Rotl<2>(a[21] ^ d1);
    const uint64_t n1 = ~b1;
    e[20] = b0 ^ (n1 & b2);
    e[21] = n1 ^ (b2 | b3);
    e[22] = b2 ^ (b3 & b4);
    e[23] = b3 ^ (b4 | b0);
    e[24] = b4 ^ (b0 & b1);
  }
  e[0] ^= rc;
}

template <size_t... r>
[[gnu::always_inline]] inline void Rounds(uint64_t* a, uint64_t* e, std::index_sequence<r...>) {
  ((Round(a, e, kKeccakRoundConstants[2 * r]), Round(e, a, kKeccakRoundConstants[2 * r + 1])), ...);
}

template <size_t... i>
[[gnu::always_inline]] inline void CopyLanes(uint64_t* to, const uint64_t* from, std::index_sequence<i...>) {
  ((to[i] = from[i]), ...);
}

template <size_t... i>
[[gnu::always_inline]] inline void XorInput(uint64_t* a, const uint8_t* data, std::index_sequence<i...>) {
  ((a[i] ^= LoadLane(data + 8 * i)), ...);
}

template <size_t... i>
[[gnu::always_inline]] inline void ExtractLanes(const uint64_t* lanes, uint8_t* out,
                                                std::index_sequence<i...>) {
  (StoreLane(out + 8 * i, lanes[i] ^ kComplement[i]), ...);
}

// Loads the state once, XORs the first kInputLanes lanes of data into it,
// runs the 24 rounds in locals and stores it once.
template <size_t kInputLanes>
[[gnu::always_inline]] inline void XorPermute(uint64_t* lanes, const uint8_t* data) {
  uint64_t a[25];
  uint64_t e[25];
  CopyLanes(a, lanes, std::make_index_sequence<25>{});
  XorInput(a, data, std::make_index_sequence<kInputLanes>{});
  Rounds(a, e, std::make_index_sequence<12>{});
  CopyLanes(lanes, a, std::make_index_sequence<25>{});
}

}  // namespace

void Keccak1600InitLanes(uint64_t* lanes) {
  memcpy(lanes, kComplement, sizeof kComplement);
}

void Keccak1600Extract(const uint64_t* lanes, uint8_t* out, unsigned laneCount) {
  for (unsigned i = 0; i < laneCount; ++i) StoreLane(out + 8 * i, lanes[i] ^ kComplement[i]);
}

void Keccak1600Extract1024(const uint64_t* lanes, uint8_t* out) {
  ExtractLanes(lanes, out, std::make_index_sequence<16>{});
}

void Keccak1600Permute(uint64_t* lanes) {
  XorPermute<0>(lanes, nullptr);
}

void Keccak1600XorPermute(uint64_t* lanes, const uint8_t* data, unsigned laneCount) {
  for (unsigned i = 0; i < laneCount; ++i) lanes[i] ^= LoadLane(data + 8 * i);
  XorPermute<0>(lanes, nullptr);
}

void Keccak1600XorPermute576(uint64_t* lanes, const uint8_t* data) {
  XorPermute<9>(lanes, data);
}
void Keccak1600XorPermute832(uint64_t* lanes, const uint8_t* data) {
  XorPermute<13>(lanes, data);
}
void Keccak1600XorPermute1024(uint64_t* lanes, const uint8_t* data) {
  XorPermute<16>(lanes, data);
}
void Keccak1600XorPermute1088(uint64_t* lanes, const uint8_t* data) {
  XorPermute<17>(lanes, data);
}
void Keccak1600XorPermute1152(uint64_t* lanes, const uint8_t* data) {
  XorPermute<18>(lanes, data);
}
void Keccak1600XorPermute1344(uint64_t* lanes, const uint8_t* data) {
  XorPermute<21>(lanes, data);
}

}  // namespace zuza
