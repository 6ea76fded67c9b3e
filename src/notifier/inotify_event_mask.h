#pragma once
// Names of inotify event bits, for log lines only.

#include <cstdint>
#include <string>

namespace zuza {

// The names of the set bits, in a fixed order, separated by one space; bits
// without a name are left out, so a mask with none of them gives "".
std::string EventMaskToText(uint32_t mask);

}  // namespace zuza
