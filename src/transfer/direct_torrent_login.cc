#include "transfer/direct_torrent_login.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "discovery/span_view_queue.h"

namespace zuza {

namespace {

// A string value of the dictionary; null when absent or of another type.
const BencEntity* StringAt(const BencodedDict& dict, const char* key) {
  const BencEntity* value = dict.Find(key);
  return value && value->IsString() ? value : nullptr;
}

}  // namespace

DirectTorrentLoginRead ReadDirectTorrentLogin(SpanViewQueue& queue) {
  DirectTorrentLoginRead read;
  if (queue.bytes() < DirectTorrentLogin::kPrefixLength) {
    read.error = FormatString("unexpected packet size %z, want %d at least", uint64_t{queue.bytes()},
                              static_cast<int>(DirectTorrentLogin::kPrefixLength));
    return read;
  }
  std::array<uint8_t, DirectTorrentLogin::kPrefixLength> prefix{};
  queue.Read(prefix.data(), prefix.size());
  const uint32_t length = static_cast<uint32_t>(prefix[20]) << 24 | static_cast<uint32_t>(prefix[21]) << 16 |
                          static_cast<uint32_t>(prefix[22]) << 8 | static_cast<uint32_t>(prefix[23]);
  if (queue.bytes() != length) {
    read.error = FormatString("unexpected packet size %z, want %z", uint64_t{queue.bytes()}, uint64_t{length});
    return read;
  }
  // Sized by bytes already received, never by the length word alone.
  std::vector<uint8_t> body(queue.bytes());
  queue.Read(body.data(), body.size());
  BencEntity value;
  if (!ParseBencodedWhole(body.data(), body.size(), &value)) return read;
  const BencodedDict* dict = value.AsDict();
  if (!dict) return read;
  const BencEntity* share = StringAt(*dict, "s");
  const BencEntity* peer = StringAt(*dict, "p");
  const BencEntity* path = StringAt(*dict, "f");
  const BencEntity* info = StringAt(*dict, "i");
  if (!share || !peer || !path || !info) return read;
  const ByteVector peer_bytes = peer->GetBytes();
  if (peer_bytes.size() != PeerID::kSize) return read;
  DirectTorrentLogin& login = read.login.emplace();
  login.share_id = share->GetBytes();
  login.peer = PeerID::FromBytes(peer_bytes);
  login.path = dict->GetString("f");
  login.info = info->GetBytes();
  if (const BencEntity* signature = StringAt(*dict, "sig")) login.signature = signature->GetBytes();
  return read;
}

}  // namespace zuza
