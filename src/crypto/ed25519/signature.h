#pragma once
// Ed25519 signatures (RFC 8032 section 5.1, plain Ed25519: no context, no
// pre-hashing) over fixed-size buffers. Key derivation and signing are those
// of the RFC bit for bit; verification refuses everything the RFC refuses
// (S of L or more, a public key whose y is p or more, or x = 0 with the sign
// bit set) and checks the cofactorless equation [S]B = R + [k]A, so public
// keys of small or mixed order are not refused.
//
// No state, no heap, no logging: any thread may call these at once. Whatever
// touches the seed runs in constant time; verification sees public data only.

#include <array>
#include <cstdint>
#include <span>

namespace zuza {

// The 32-byte public key of a 32-byte seed.
std::array<uint8_t, 32> Ed25519DerivePublicKey(std::span<const uint8_t, 32> seed);

// R followed by S. The public key must be the seed's: it is hashed as given,
// not derived again.
std::array<uint8_t, 64> Ed25519Sign(std::span<const uint8_t> message, std::span<const uint8_t, 32> seed,
                                    std::span<const uint8_t, 32> publicKey);

// 0 for a valid signature, -1 otherwise.
int Ed25519Verify(std::span<const uint8_t> message, std::span<const uint8_t, 32> publicKey,
                  std::span<const uint8_t, 64> signature);

}  // namespace zuza
