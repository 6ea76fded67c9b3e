#pragma once
// The size of the equal parts a total is cut into when the parts are powers
// of two of at least 1 KiB: the piece size of a file of `total` bytes in
// `parts` pieces (every piece but the last has it).

#include <cstdint>

namespace zuza {

// The smallest power of two not below ceil(total / parts) nor below 1024.
// parts must not be 0 (a programmer error: reported, and 1024 results).
uint64_t PowerOfTwoBucketCount(uint64_t total, uint64_t parts);

}  // namespace zuza
