#pragma once
// The ids of the peer wire messages: the byte that follows a message's
// length on the wire. A received byte may hold an id not listed here.

#include <cstdint>

namespace zuza {

// Each group counts on from its first value.
enum class PeerMessageId : uint8_t {
  kChoke = 0,
  kUnchoke,
  kInterested,
  kNotInterested,
  kHave,
  kBitfield,
  kRequest,
  kPiece,
  kCancel,
  kPort,
  kHaveAll = 14,
  kHaveNone,
  kReject,
  kExtended = 20,
  kBadPiece,
  kPeerExchange,
  kFileEntry,
};

}  // namespace zuza
