#pragma once
// The one SRP group both ends of a connection use: a 1280-bit safe prime N
// (N and (N - 1) / 2 both prime) with generator 2. Peers compute with the
// same constants, so they must never change.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zuza {

inline constexpr size_t kSrpModulusLength = 160;
inline constexpr uint8_t kSrpGenerator = 2;

// N as 160 big-endian bytes (its top byte is not zero).
std::span<const uint8_t, kSrpModulusLength> SrpModulus();

}  // namespace zuza
