#pragma once
// The check value some peer identities carry in their last two bytes: the
// first two bytes of the SHA-1 digest of the 18 bytes before them. Any thread
// may call it.

#include <cstdint>
#include <span>

namespace zuza {

// False also when no digest could be computed.
bool CheckPeerIdChecksum(std::span<const uint8_t, 20> peer_id);

}  // namespace zuza
