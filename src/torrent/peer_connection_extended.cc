// A peer connection's extension messages: the extension handshake that
// announces the local metadata id, metadata size and request limits, and
// the metadata exchange through which a torrent that knows only its info
// hash fetches its metadata, block by block, from its peers.
//
// The torrent decides which blocks to ask for and reassembles them; the
// connection keeps at most kMaxMetadataRequests of them outstanding with its
// peer and hands them back when the peer cannot or does not answer.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "torrent/peer_connection.h"
#include "torrent/peer_message_id.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

constexpr uint8_t kHandshakeExtendedId = 0;
// Extended ids the peer may send and that mean nothing here.
constexpr uint8_t kIgnoredExtendedIds[] = {1, 5, 6};
constexpr uint8_t kHighestExtendedId = 6;
// What the handshake announces of this side.
constexpr int32_t kLocalRequestQueue = 1024;
constexpr int32_t kMaxPeerRequestQueue = 1024;
constexpr int64_t kDefaultPeerMaxRequest = 32768;
constexpr int64_t kDefaultPeerDataTimeout = 300;

int ToLogInt(uint64_t value) { return static_cast<int>(value); }

}  // namespace

void PeerConnection::SendExtensionHandshake() {
  if (!torrent) return;
  std::string text = "d1:md11:ut_metadatai" + std::to_string(kLocalMetadataId) + "ee";
  if ((torrent->flags & TorrentFile::kHasMetadata) != 0) {
    text += "13:metadata_sizei" + std::to_string(torrent->info_length) + "e";
  }
  text += "4:reqqi" + std::to_string(kLocalRequestQueue) + "e7:max_reqi" + std::to_string(kMaxRequestLength) + "ee";
  std::vector<uint8_t> payload;
  payload.reserve(text.size() + 1);
  payload.push_back(kHandshakeExtendedId);
  payload.insert(payload.end(), text.begin(), text.end());
  SendMessage(PeerMessageId::kExtended, payload);
}

bool PeerConnection::OnExtended(std::span<const uint8_t> payload) {
  if (payload.empty() || !torrent) return false;
  const uint8_t extended_id = payload[0];
  const bool ignored =
      std::find(std::begin(kIgnoredExtendedIds), std::end(kIgnoredExtendedIds), extended_id) !=
      std::end(kIgnoredExtendedIds);
  if (extended_id > kHighestExtendedId || (extended_id != kHandshakeExtendedId && extended_id != kLocalMetadataId &&
                                           !ignored)) {
    return false;
  }
  const std::span<const uint8_t> body = payload.subspan(1);
  BencEntity value;
  std::span<const uint8_t> after;
  if (extended_id == kLocalMetadataId) {
    // Only a metadata message carries bytes after its dictionary: the block.
    const uint8_t* end =
        body.empty() ? nullptr : ParseBencoded(body.data(), &value, body.data() + body.size());
    if (!end) return Unparsable("an extension message that does not parse");
    after = body.subspan(static_cast<size_t>(end - body.data()));
  } else if (!ParseBencodedWhole(body.data(), body.size(), &value)) {
    return Unparsable("an extension message that does not parse");
  }
  const BencodedDict* dict = value.AsDict();
  if (!dict) return Unparsable("an extension message that is no bencoded dictionary");
  if (ignored) return true;
  if (extended_id == kLocalMetadataId) {
    OnMetadataMessage(*dict, after);
    return true;
  }
  const int64_t metadata_size = dict->GetInt64("metadata_size", -1);
  if (metadata_size > 0) {
    if (!torrent->SetMetadataSize(static_cast<uint64_t>(metadata_size))) return false;
    flags |= kCanServeMetadata;
  }
  const int64_t reqq = dict->GetInt64("reqq", peer_reqq);
  peer_reqq = static_cast<int32_t>(std::clamp<int64_t>(reqq, 1, kMaxPeerRequestQueue));
  // The chunk size is cut to this: below one block (0 or less included) it
  // would leave nothing to request.
  peer_max_req = std::clamp<int64_t>(dict->GetInt64("max_req", kDefaultPeerMaxRequest), kDefaultPeerMaxRequest,
                                     static_cast<int64_t>(kMaxRequestLength));
  if (const BencodedDict* ids = dict->GetDictConst("m")) {
    const int64_t metadata_id = ids->GetInt64("ut_metadata", 0);
    if (metadata_id >= 0) peer_metadata_id = static_cast<uint8_t>(metadata_id);
  }
  return true;
}

bool PeerConnection::WantsMetadata() const {
  if (!torrent || (flags & kCanServeMetadata) == 0 || peer_metadata_id == 0) return false;
  if ((torrent->flags & TorrentFile::kMetadataWanted) == 0) return false;
  return (torrent->flags & TorrentFile::kMetadataSourceChosen) == 0 || (flags & kMetadataSource) != 0;
}

void PeerConnection::RequestMetadata() {
  if (!torrent || metadata_requests.size() >= kMaxMetadataRequests) return;
  uint64_t picked[kMaxMetadataRequests];
  const size_t count = torrent->PickMetadataBlocks(
      std::span<uint64_t>(picked, kMaxMetadataRequests - metadata_requests.size()));
  const uint64_t blocks = TorrentFile::MetadataBlockCount(torrent->info_length);
  for (size_t i = 0; i < count; ++i) {
    metadata_requests.push_back(picked[i]);
    last_metadata_time = CachedNow();
    Log("Requesting metadata %d/%d", ToLogInt(picked[i]), ToLogInt(blocks));
    SendMetadataMessage(MetadataMessageType::kRequest, static_cast<uint32_t>(picked[i]), {});
  }
}

void PeerConnection::SendMetadataMessage(MetadataMessageType type, uint32_t piece, std::span<const uint8_t> data) {
  const uint32_t code = static_cast<uint32_t>(type);
  std::string body = "8:msg_typei" + std::to_string(code) + "e5:piecei" + std::to_string(piece) + "e";
  if (type != MetadataMessageType::kRequest) {
    const uint64_t size = torrent ? torrent->info_length : 0;
    body += "10:total_sizei" + std::to_string(size) + "e";
  }
  std::vector<uint8_t> payload;
  payload.reserve(body.size() + data.size() + 3);
  payload.push_back(peer_metadata_id);
  payload.push_back('d');
  payload.insert(payload.end(), body.begin(), body.end());
  payload.push_back('e');
  if (type == MetadataMessageType::kData) payload.insert(payload.end(), data.begin(), data.end());
  SendMessage(PeerMessageId::kExtended, payload);
}

void PeerConnection::OnMetadataMessage(const BencodedDict& message, std::span<const uint8_t> data) {
  if (!torrent) return;
  if (peer_metadata_id == 0) {
    Log("received metadata message from peer that didn't advertise support");
    return;
  }
  const int64_t type = message.GetInt64("msg_type", 0);
  const int64_t piece = message.GetInt64("piece", 0);
  Log("Reading msg %d piece %d", static_cast<int>(type), static_cast<int>(piece));
  torrent->last_activity = CachedNow();
  const uint64_t blocks = TorrentFile::MetadataBlockCount(torrent->info_length);
  // A negative piece can never have been asked for.
  const auto outstanding =
      piece < 0 ? metadata_requests.end()
                : std::find(metadata_requests.begin(), metadata_requests.end(), static_cast<uint64_t>(piece));
  const int can_serve = (flags & kCanServeMetadata) != 0 ? 1 : 0;
  switch (static_cast<MetadataMessageType>(type)) {
    case MetadataMessageType::kData: {
      const int64_t total_size = message.GetInt64("total_size", -1);
      bool usable = true;
      if (total_size > 0) {
        usable = torrent->SetMetadataSize(static_cast<uint64_t>(total_size));
      } else if (total_size == 0) {
        Log("Got zero metadata size. %d/%d", static_cast<int>(piece), ToLogInt(blocks));
        usable = false;
      }
      if (!usable) {
        flags &= static_cast<uint8_t>(~kCanServeMetadata);
        ReleaseMetadataRequests();
        return;
      }
      if (outstanding == metadata_requests.end()) {
        Log("Got unrequested or cancelled metadata! %d %d %d/%d", can_serve, ToLogInt(metadata_requests.size()),
            static_cast<int>(piece), ToLogInt(blocks));
        flags &= static_cast<uint8_t>(~kCanServeMetadata);
        ReleaseMetadataRequests();
        return;
      }
      // The size may have become known with this very block.
      Log("Got metadata %d/%d", static_cast<int>(piece),
          ToLogInt(TorrentFile::MetadataBlockCount(torrent->info_length)));
      metadata_requests.erase(outstanding);
      flags |= kCanServeMetadata;
      last_metadata_time = metadata_requests.empty() ? 0 : CachedNow();
      torrent->OnMetadataBlock(static_cast<uint64_t>(piece), data);
      return;
    }
    case MetadataMessageType::kReject:
      if (outstanding == metadata_requests.end()) {
        Log("Got reject for unrequested metadata %d %d %d/%d", can_serve, ToLogInt(metadata_requests.size()),
            static_cast<int>(piece), ToLogInt(blocks));
        return;
      }
      metadata_requests.erase(outstanding);
      if (metadata_requests.empty()) last_metadata_time = 0;
      Log("Got reject for metadata %d %d/%d", can_serve, static_cast<int>(piece), ToLogInt(blocks));
      flags &= static_cast<uint8_t>(~kCanServeMetadata);
      torrent->DropMetadataRequest(static_cast<uint64_t>(piece));
      return;
    case MetadataMessageType::kRequest: {
      const bool held = (torrent->flags & TorrentFile::kHasMetadata) != 0 &&
                        torrent->info_offset + torrent->info_length <= torrent->metadata.size();
      if (held && piece >= 0 && static_cast<uint64_t>(piece) < blocks) {
        Log("Got request for metadata which I have %d/%d", static_cast<int>(piece), ToLogInt(blocks));
        const uint64_t begin = static_cast<uint64_t>(piece) * TorrentFile::kMetadataBlockSize;
        const uint64_t length = std::min(TorrentFile::kMetadataBlockSize, torrent->info_length - begin);
        const std::span<const uint8_t> block(torrent->metadata.data() + torrent->info_offset + begin, length);
        SendMetadataMessage(MetadataMessageType::kData, static_cast<uint32_t>(piece), block);
      } else {
        Log("Got request for metadata which I do not have %d %d/%d", held ? 1 : 0, static_cast<int>(piece),
            ToLogInt(blocks));
        SendMetadataMessage(MetadataMessageType::kReject, static_cast<uint32_t>(piece), {});
      }
      return;
    }
    default:
      return;
  }
}

void PeerConnection::ReleaseMetadataRequests() {
  std::vector<uint64_t> released;
  released.swap(metadata_requests);
  last_metadata_time = 0;
  if (!torrent) return;
  for (const uint64_t block : released) torrent->DropMetadataRequest(block);
}

void PeerConnection::CheckMetadataTimeout() {
  if (!torrent) return;
  const int64_t timeout =
      torrent->settings ? torrent->settings->Get<int32_t>(kPeerDataTimeout) : kDefaultPeerDataTimeout;
  const int64_t now = CachedNow();
  const int64_t waited = now - last_metadata_time;
  if (waited < 0) {
    // The clock went back: the wait starts again rather than ending early.
    last_metadata_time = now;
    return;
  }
  if (waited <= timeout || metadata_requests.empty()) return;
  const uint64_t oldest = metadata_requests.front();
  metadata_requests.erase(metadata_requests.begin());
  torrent->DropMetadataRequest(oldest);
  last_metadata_time = metadata_requests.empty() ? 0 : now;
  if ((flags & kMetadataSource) != 0) {
    flags &= static_cast<uint8_t>(~kMetadataSource);
    torrent->ChooseMetadataSource(false);
  }
}

}  // namespace zuza
