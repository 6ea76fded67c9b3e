// Compact addresses arrive in peer, tracker and discovery messages: any bytes
// must be refused or read back to the same compact form.
#include <cstdlib>
#include <cstring>

#include "base/sockaddr.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SockAddr address;
  if (!address.SetCompact(data, size)) return 0;
  uint8_t out[18];
  bool with_port = size == 6 || size == 18;
  int len = address.GetCompact(out, with_port);
  if (static_cast<size_t>(len) != size || memcmp(out, data, size) != 0) abort();
  return 0;
}
