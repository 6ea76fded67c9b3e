#include "identity/peer_id.h"

#include <algorithm>
#include <mutex>

#include "base/log.h"
#include "base/number_text.h"
#include "base/strfmt.h"
#include "codec/base64.h"
#include "platform/random_bytes.h"

namespace zuza {

namespace {

std::mutex g_localMutex;
PeerID g_localPeerId;  // guarded by g_localMutex

}  // namespace

PeerID PeerID::FromBytes(std::span<const uint8_t> bytes) {
  PeerID id;
  if (bytes.size() == kSize) std::copy(bytes.begin(), bytes.end(), id.bytes_.begin());
  return id;
}

PeerID PeerID::FromString(std::string_view text) {
  PeerID id;
  if (text.size() == 2 * kSize) {
    // HexDecode writes each byte as it goes and needs the text to end there.
    const std::string hex(text);
    if (HexDecode(id.bytes_.data(), hex.c_str(), hex.size(), true)) return id;
  }
  if (const std::optional<ByteVector> decoded = Base32Decode(text)) {
    std::copy_n(decoded->begin(), std::min(decoded->size(), kSize), id.bytes_.begin());
  }
  return id;
}

std::optional<PeerID> PeerID::Parse(std::string_view text) {
  PeerID id;
  if (text.size() == 2 * kSize) {
    const std::string hex(text);
    if (HexDecode(id.bytes_.data(), hex.c_str(), hex.size(), true)) return id;
  }
  const std::optional<ByteVector> decoded = Base32Decode(text);
  if (!decoded || decoded->size() != kSize) return std::nullopt;
  std::copy_n(decoded->begin(), kSize, id.bytes_.begin());
  return id;
}

PeerID PeerID::Generate() {
  PeerID id;
  LOG_ASSERT(FillCryptoRandomBytes(id.bytes_.data(), id.bytes_.size()));
  id.bytes_[0] = 0x20;
  return id;
}

bool PeerID::IsSet() const {
  return std::any_of(bytes_.begin(), bytes_.end(), [](uint8_t b) { return b != 0; });
}

std::string PeerID::Format() const {
  return FormatString("%H", bytes_.data());
}

std::string PeerID::ToBase32() const {
  return Base32Encode(bytes_);
}

PeerID GetLocalPeerId() {
  std::lock_guard lock(g_localMutex);
  return g_localPeerId;
}

void SetLocalPeerId(const PeerID& id) {
  std::lock_guard lock(g_localMutex);
  g_localPeerId = id;
}

PeerID PeerIdOrLocal(const PeerID& recordId) {
  return recordId.IsSet() ? recordId : GetLocalPeerId();
}

}  // namespace zuza
