#include "crypto/peer_id_checksum.h"

#include <memory>

#include "base/bytevector.h"
#include "crypto/hash.h"

namespace zuza {

namespace {

constexpr size_t kCheckedBytes = 18;

}  // namespace

bool CheckPeerIdChecksum(std::span<const uint8_t, 20> peer_id) {
  const ByteVector digest = CreateSha1Hash()->Update(peer_id.data(), kCheckedBytes).Final();
  return digest.size() >= 2 && digest[0] == peer_id[kCheckedBytes] && digest[1] == peer_id[kCheckedBytes + 1];
}

}  // namespace zuza
