#include "identity/peer_version.h"

#include "base/log.h"

namespace zuza {

uint32_t PeerVersion::Default() {
  static const uint32_t kDefault = 0x01020000;
  return kDefault;
}

uint32_t PeerVersion::ForPacketKind(int kind) {
  switch (kind) {
    case 1:
      return Default();
    case 2:
      return 0x02050000;
    default:
      LogAssertFailed(__FILE__, __LINE__);
      return 0x01000000;
  }
}

int PeerVersion::GetGeneration(uint32_t version) {
  if (version > 0x0205FFFF) return 4;
  if (version > 0x0204FFFF) return 3;
  if (version > 0x01040019) return 2;
  return 1;
}

}  // namespace zuza
