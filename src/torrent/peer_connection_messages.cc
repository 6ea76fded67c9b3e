// A peer connection's messages: which frames it takes, and its upkeep on
// the torrent's tick.

#include <cstdint>
#include <memory>
#include <span>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "core/core_sequence.h"
#include "core/profiler.h"
#include "entries/vavo_file_entry.h"
#include "identity/folder_key.h"
#include "peers/vavo_peer.h"
#include "platform/speed_meter.h"
#include "torrent/peer_connection.h"
#include "torrent/peer_message_id.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

// Profiler sample kinds of the tick.
constexpr int32_t kProfilerPeerRequests = 12;
constexpr int32_t kProfilerPendingRequests = 14;

// Whether a frame of the id with a payload of that many bytes is
// well-formed (the frame length is the payload plus the id byte).
bool IsAcceptedFrame(uint8_t id, uint64_t payload, uint64_t piece_count) {
  switch (static_cast<PeerMessageId>(id)) {
    case PeerMessageId::kChoke:
    case PeerMessageId::kUnchoke:
    case PeerMessageId::kInterested:
    case PeerMessageId::kNotInterested:
    case PeerMessageId::kHaveAll:
    case PeerMessageId::kHaveNone:
      return payload == 0;
    case PeerMessageId::kHave:
    case PeerMessageId::kBadPiece:
      return payload == 4;
    case PeerMessageId::kBitfield:
      return payload == (piece_count + 7) / 8;
    case PeerMessageId::kRequest:
    case PeerMessageId::kCancel:
    case PeerMessageId::kReject:
      return payload == 12;
    case PeerMessageId::kPiece:
      return payload >= 8;
    case PeerMessageId::kPort:
      return true;
    case PeerMessageId::kExtended:
    case PeerMessageId::kPeerExchange:
    case PeerMessageId::kFileEntry:
      return payload >= 1;
    default:
      return false;
  }
}

uint64_t ReadWord(const uint8_t* bytes) {
  return static_cast<uint64_t>(bytes[0]) << 24 | static_cast<uint64_t>(bytes[1]) << 16 |
         static_cast<uint64_t>(bytes[2]) << 8 | bytes[3];
}

}  // namespace

bool PeerConnection::DispatchMessage(uint8_t id, std::span<const uint8_t> payload) {
  if (!torrent) return false;
  if (!IsAcceptedFrame(id, payload.size(), piece_count)) {
    return Unparsable("a frame of an unknown kind or of the wrong length for its kind");
  }
  const uint8_t* p = payload.data();
  switch (static_cast<PeerMessageId>(id)) {
    case PeerMessageId::kHave:
      return OnHave(ReadWord(p));
    case PeerMessageId::kBitfield:
      OnBitfield(payload);
      return true;
    case PeerMessageId::kHaveAll:
      OnHaveAll();
      return true;
    case PeerMessageId::kHaveNone:
      OnHaveNone();
      return true;
    case PeerMessageId::kRequest:
      return OnRequest(ReadWord(p), ReadWord(p + 4), ReadWord(p + 8));
    case PeerMessageId::kPiece:
      // A block-less piece message answers nothing.
      if (payload.size() == 8) return true;
      return OnPiece(ReadWord(p), ReadWord(p + 4), payload.subspan(8));
    case PeerMessageId::kCancel:
      OnCancel(ReadWord(p), ReadWord(p + 4), ReadWord(p + 8));
      return true;
    case PeerMessageId::kReject:
      return OnReject(ReadWord(p), ReadWord(p + 4), ReadWord(p + 8));
    case PeerMessageId::kBadPiece:
      return OnBadPiece(ReadWord(p));
    case PeerMessageId::kFileEntry:
      return OnFileEntry(payload);
    case PeerMessageId::kExtended:
      return OnExtended(payload);
    case PeerMessageId::kPeerExchange:
      return OnPex(payload);
    default:
      // choke, unchoke, interested, not interested, and port: the whole frame
      // is read already whatever its length says, so the stream stays in
      // step.
      return true;
  }
}

bool PeerConnection::OnBadPiece(uint64_t piece) {
  Log("got bad piece %u", static_cast<unsigned>(piece));
  // Nothing past the piece count reaches the torrent's per-piece records.
  if (piece >= piece_count) return false;
  torrent->OnBadPieceFromPeer(shared_from_this(), piece);
  return true;
}

bool PeerConnection::OnFileEntry(std::span<const uint8_t> payload) {
  BencEntity value;
  const BencodedDict* dict =
      ParseBencodedWhole(payload.data(), payload.size(), &value) ? value.AsDict() : nullptr;
  if (!dict) return Unparsable("a file entry that is no bencoded dictionary");
  flags |= kCanServeMetadata;
  const int64_t info_size = dict->GetInt64("info_size", 0);
  if (info_size < 0 || !torrent->SetMetadataSize(static_cast<uint64_t>(info_size))) return false;
  return torrent->OnFileEntryMessage(peer, *dict);
}

void PeerConnection::SendFileEntry() {
  if (!torrent || !torrent->key || IsClosed() || !IsLoggedIn()) return;
  BencodedDict dict;
  torrent->entry.ToPeerDict(dict, UsesEncryptedTree(), *torrent->key);
  dict.SetInt64("info_size", static_cast<int64_t>(torrent->info_length));
  const ByteVector payload = dict.Encode();
  SendMessage(PeerMessageId::kFileEntry, payload);
}

void PeerConnection::OnTick() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!torrent || IsClosed()) return;
  const std::shared_ptr<PeerConnection> self = shared_from_this();
  Log("pending:%z requests:%z unwirtten:%z", static_cast<uint64_t>(pending.size()),
      static_cast<uint64_t>(peer_requests.size()), static_cast<uint64_t>(unwritten.size()));
  // Instant samples: only their amounts (queue depths) carry meaning.
  FinishProfilerSample(StartProfilerSample(kProfilerPeerRequests), peer_requests.size());
  FinishProfilerSample(StartProfilerSample(kProfilerPendingRequests), pending.size());
  if (WantsMetadata()) RequestMetadata();
  UpdateInterest();
  RequestMore();
  if (!torrent || IsClosed()) return;
  CheckMetadataTimeout();
  if (peer) peer->GetSpeedMeter().Update();
  if (!peer_requests.empty()) ProcessPeerRequest();
  if (pending_limit == 0) pending_limit = MinPendingBytes();
}

}  // namespace zuza
