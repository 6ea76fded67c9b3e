#pragma once
// What a closing peer connection, or one whose interest in its peer changed,
// tells the folder of one file it transfers.

#include <cstdint>
#include <string>

namespace zuza {

struct PeerConnectionChange {
  // The file's index among the entries being downloaded from that peer.
  uint32_t download_index = 0;
  // The closing connection's failure argument.
  bool failed = false;
  // The connection closed, or it is no longer interested in its peer; false:
  // it became interested (failed, reason and socket_error are then clear).
  bool disconnected = false;
  // The disconnect reason; empty when none.
  std::string reason;
  // The connection still had requests outstanding and its socket reported an
  // error.
  bool socket_error = false;
};

}  // namespace zuza
