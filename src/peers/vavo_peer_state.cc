// The record's part of the folder's saved state: one dictionary per peer in
// the saved "peers" list.
#include <algorithm>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "core/core_sequence.h"
#include "peers/vavo_peer.h"

namespace zuza {

namespace {

// The saved time stamps are written as unsigned 32-bit numbers; anything else
// read back (negative, or larger) is not a time this record wrote.
uint64_t SavedSeconds(const BencodedDict& state, const char* key) {
  const int64_t value = state.GetInt64(key, 0);
  return value > 0 && value <= int64_t{UINT32_MAX} ? static_cast<uint64_t>(value) : 0;
}

}  // namespace

std::shared_ptr<VavoPeer> VavoPeer::VavoPeerFromState(std::shared_ptr<TransferSettings> settings,
                                                      const BencodedDict& state, int32_t position,
                                                      PeerOwner* owner, SettingsView main_settings) {
  ZUZA_DCHECK_CORE_LOCKED();
  const uint8_t* id = state.GetFixedBytes("id", PeerID::kSize);
  if (!id) return nullptr;
  auto peer = std::make_shared<VavoPeer>(std::move(settings), PeerID::FromBytes({id, PeerID::kSize}),
                                         position, owner, main_settings);
  peer->last_vavo_completed_ = SavedSeconds(state, "last_vavo_completed");
  peer->name_ = state.GetString("name");
  peer->last_seen_ = SavedSeconds(state, "last_seen");
  size_t length = 0;
  if (const char* compact = state.GetStringPtr("last_addr", &length)) {
    // Written with its port: 6 bytes for IPv4, 18 for IPv6.
    if (LOG_ASSERT(length == 6 || length == 18)) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(compact);
      peer->last_address_.SetCompactRange(bytes, bytes + length);
    }
  }
  peer->last_data_sent_ = SavedSeconds(state, "last_data_sent");
  peer->last_data_recv_ = SavedSeconds(state, "last_data_recv");
  peer->user_id_ = state.GetBytes("user_id");
  return peer;
}

void VavoPeer::Serialize(VavoSerializer& out) const {
  ZUZA_DCHECK_CORE_LOCKED();
  out.AppendRaw("d");
  out.AppendString("id").AppendSized(id_.bytes().data(), PeerID::kSize);
  out.AppendString("last_vavo_completed").AppendUInt(static_cast<uint32_t>(last_vavo_completed_));
  if (address_.port != 0) {
    out.AppendString("last_addr").AppendAddress(address_);
  } else if (last_address_.port != 0) {
    out.AppendString("last_addr").AppendAddress(last_address_);
  }
  if (!name_.empty()) out.AppendString("name").AppendUtf8(name_);
  if (last_seen_ != 0) out.AppendString("last_seen").AppendUInt(static_cast<uint32_t>(last_seen_));
  out.AppendString("last_data_sent").AppendUInt(static_cast<uint32_t>(last_data_sent_));
  out.AppendString("last_data_recv").AppendUInt(static_cast<uint32_t>(last_data_recv_));
  out.AppendString("user_id").AppendSized(user_id_.data(), static_cast<uint32_t>(user_id_.size()));
  out.AppendRaw("e");
}

}  // namespace zuza
