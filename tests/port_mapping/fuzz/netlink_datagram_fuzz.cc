// A notification datagram is walked within its bounds whatever its lengths
// say: the count of link and address changes matches a walk that checks
// each header against the bytes left before reading it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "port_mapping/netlink_socket.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t expected = 0;
  size_t at = 0;
  while (size - at >= 16) {
    uint32_t length;
    uint16_t type;
    memcpy(&length, data + at, 4);
    memcpy(&type, data + at + 4, 2);
    if (length < 16 || length > size - at) break;
    if ((type >= 16 && type <= 18) || (type >= 20 && type <= 22)) ++expected;
    const size_t step = (size_t{length} + 3) / 4 * 4;
    if (step >= size - at) break;
    at += step;
  }
  if (CountNetlinkChanges(std::span(data, size)) != expected) abort();
  return 0;
}
