#include "identity/peer_version.h"

namespace zuza {

int PeerVersion::GetGeneration(uint32_t version) {
  if (version > 0x0205FFFF) return 4;
  if (version > 0x0204FFFF) return 3;
  if (version > 0x01040019) return 2;
  return 1;
}

}  // namespace zuza
