#include "discovery/tunnel_packet_header.h"

#include <algorithm>
#include <cstring>

#include "base/byte_copy.h"
#include "net/arena_span.h"

namespace zuza {

std::unique_ptr<TunnelPacketHeader> TunnelPacketHeader::Make(bool v2, TunnelPacketKind kind,
                                                             uint32_t connection_id, uint32_t payload_length) {
  if (v2) return std::make_unique<TunnelPacketHeaderV2>(kind, connection_id, payload_length);
  return std::make_unique<TunnelPacketHeaderV1>(kind, connection_id, payload_length);
}

std::unique_ptr<TunnelPacketHeader> TunnelPacketHeader::FromBytes(bool v2,
                                                                  std::span<const uint8_t, kMaxHeaderSize> bytes) {
  if (v2) return std::make_unique<TunnelPacketHeaderV2>(bytes.first<TunnelPacketHeaderV2::kSize>());
  return std::make_unique<TunnelPacketHeaderV1>(bytes.first<TunnelPacketHeaderV1::kSize>());
}

void TunnelPacketHeader::WriteTo(ArenaSpan& span) const {
  std::memcpy(span.data(), bytes(), std::min<uint64_t>(GetHeaderSize(), span.size()));
}

void TunnelPacketHeader::AppendTo(ByteVector& out) const { out.insert(out.end(), bytes(), bytes() + GetHeaderSize()); }

ArenaSpan TunnelPacketHeader::ToSpan() const {
  ArenaSpan span = ArenaSpan::NewHeap(GetHeaderSize());
  std::memcpy(span.data(), bytes(), GetHeaderSize());
  return span;
}

bool TunnelPacketHeader::PrependTo(ArenaSpan& span) const {
  if (span.empty() || !span.Unconsume(GetHeaderSize())) return false;
  std::memcpy(span.data(), bytes(), GetHeaderSize());
  return true;
}

// ---- The two forms ----

template <TunnelPacketLayout kLayout>
TunnelPacketHeaderForm<kLayout>::TunnelPacketHeaderForm(TunnelPacketKind kind, uint32_t connection_id,
                                                        uint32_t payload_length) {
  const uint32_t total = payload_length + kSize;
  if constexpr (kLayout.length_width == 2) {
    WriteBigEndian16(bytes_ + kLayout.length_at, static_cast<uint16_t>(total));
  } else {
    WriteBigEndian32(bytes_ + kLayout.length_at, total);
  }
  bytes_[kLayout.version_at] = kVersion;
  bytes_[kLayout.kind_at] = static_cast<uint8_t>(kind);
  WriteBigEndian32(bytes_ + kLayout.id_at, connection_id);
}

template <TunnelPacketLayout kLayout>
TunnelPacketHeaderForm<kLayout>::TunnelPacketHeaderForm(std::span<const uint8_t, kSize> bytes) {
  std::memcpy(bytes_, bytes.data(), kSize);
}

template <TunnelPacketLayout kLayout>
uint32_t TunnelPacketHeaderForm<kLayout>::GetTotalLength() const {
  if constexpr (kLayout.length_width == 2) return ReadBigEndian16(bytes_ + kLayout.length_at);
  return ReadBigEndian32(bytes_ + kLayout.length_at);
}

template <TunnelPacketLayout kLayout>
uint32_t TunnelPacketHeaderForm<kLayout>::GetConnectionId() const {
  return ReadBigEndian32(bytes_ + kLayout.id_at);
}

template class TunnelPacketHeaderForm<kTunnelPacketV1Layout>;
template class TunnelPacketHeaderForm<kTunnelPacketV2Layout>;

}  // namespace zuza
