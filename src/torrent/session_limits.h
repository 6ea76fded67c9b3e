#pragma once
// The torrent session's fixed limits, shared by every torrent and peer
// connection of the process; they are build-time constants, not settings.

#include <cstdint>

namespace zuza {

// The length of one block request.
inline constexpr uint64_t kSessionBlockSize = 32768;
// The largest request length a peer may ask for or announce.
inline constexpr uint64_t kSessionMaxRequestLength = 134217728;

}  // namespace zuza
