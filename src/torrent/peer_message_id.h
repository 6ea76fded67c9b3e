#pragma once
// The ids of the peer wire messages: the byte that follows a message's
// length on the wire.

#include <cstdint>

namespace zuza {

struct PeerMessageId {
  static constexpr uint8_t kChoke = 0;
  static constexpr uint8_t kUnchoke = 1;
  static constexpr uint8_t kInterested = 2;
  static constexpr uint8_t kNotInterested = 3;
  static constexpr uint8_t kHave = 4;
  static constexpr uint8_t kBitfield = 5;
  static constexpr uint8_t kRequest = 6;
  static constexpr uint8_t kPiece = 7;
  static constexpr uint8_t kCancel = 8;
  static constexpr uint8_t kPort = 9;
  static constexpr uint8_t kHaveAll = 14;
  static constexpr uint8_t kHaveNone = 15;
  static constexpr uint8_t kReject = 16;
  static constexpr uint8_t kExtended = 20;
  static constexpr uint8_t kBadPiece = 21;
  static constexpr uint8_t kPeerExchange = 22;
  static constexpr uint8_t kFileEntry = 23;
};

}  // namespace zuza
