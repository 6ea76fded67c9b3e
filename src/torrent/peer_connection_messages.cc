// A peer connection's messages: which frames it takes, and its upkeep on
// the torrent's tick.

#include <cstdint>
#include <span>

#include "torrent/peer_connection.h"

namespace zuza {

namespace {

// Message ids.
constexpr uint8_t kChoke = 0;
constexpr uint8_t kUnchoke = 1;
constexpr uint8_t kInterestedId = 2;
constexpr uint8_t kNotInterested = 3;
constexpr uint8_t kHave = 4;
constexpr uint8_t kBitfield = 5;
constexpr uint8_t kRequest = 6;
constexpr uint8_t kPiece = 7;
constexpr uint8_t kCancel = 8;
constexpr uint8_t kPort = 9;
constexpr uint8_t kHaveAll = 14;
constexpr uint8_t kHaveNone = 15;
constexpr uint8_t kReject = 16;
constexpr uint8_t kExtended = 20;
constexpr uint8_t kBadPiece = 21;
constexpr uint8_t kPeerExchange = 22;
constexpr uint8_t kFileEntry = 23;

// Whether a frame of the id with a payload of that many bytes is
// well-formed (the frame length is the payload plus the id byte).
bool IsAcceptedFrame(uint8_t id, uint64_t payload, uint64_t piece_count) {
  switch (id) {
    case kChoke:
    case kUnchoke:
    case kInterestedId:
    case kNotInterested:
    case kHaveAll:
    case kHaveNone:
      return payload == 0;
    case kHave:
    case kBadPiece:
      return payload == 4;
    case kBitfield:
      return payload == (piece_count + 7) / 8;
    case kRequest:
    case kCancel:
    case kReject:
      return payload == 12;
    case kPiece:
      return payload >= 8;
    case kPort:
      return true;
    case kExtended:
    case kPeerExchange:
    case kFileEntry:
      return payload >= 1;
    default:
      return false;
  }
}

}  // namespace

bool PeerConnection::DispatchMessage(uint8_t id, std::span<const uint8_t> payload) {
  if (!torrent) return false;
  if (!IsAcceptedFrame(id, payload.size(), piece_count)) return false;
  // Each message's effect on the connection and the torrent joins here once
  // the message handling exists.
  return true;
}

void PeerConnection::OnTick() {
  // The request time-outs and speed figures join here once the message
  // handling exists.
}

bool PeerConnection::CheckUseful() {
  // Closing when both sides are complete joins here once the message
  // handling exists.
  return false;
}

void PeerConnection::UpdateInterest() {
  // Interest messages join here once the message handling exists.
}

bool PeerConnection::WantsMetadata() const {
  // Answers once metadata exchange exists.
  return false;
}

void PeerConnection::RequestMore() {
  // Block requests join here once piece picking exists.
}

void PeerConnection::ProcessPeerRequest() {
  // Disk reads for the peer's requests join here once serving exists.
}

}  // namespace zuza
