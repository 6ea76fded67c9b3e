#pragma once
// The constant multiples of the base point B (y = 4/5, x even) that the
// scalar multiplications add, computed by the compiler: no start-up cost and
// read-only, so any thread may read them.

#include <array>
#include <cstdint>

#include "crypto/ed25519/point.h"

namespace zuza {

// Entry j of row i is (j + 1) * 256^i * B as three canonical 32-byte field
// elements: y - x, y + x, 2*d*x*y. Row 0 holds 2*x*y instead, so that an
// entry turns straight into the point (2x, 2y, 2) with T = 2xy.
using Ed25519BaseTableEntry = std::array<uint8_t, 96>;
extern const std::array<std::array<Ed25519BaseTableEntry, 8>, 32> Ed25519BaseTable;

// (2k + 1) * B for k = 0 to 31, with fully reduced limbs.
extern const std::array<Ed25519PrecomputedPoint, 32> Ed25519BaseOddMultiples;

}  // namespace zuza
