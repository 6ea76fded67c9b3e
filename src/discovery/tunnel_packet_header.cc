#include "discovery/tunnel_packet_header.h"

#include <algorithm>
#include <cstring>

#include "net/arena_span.h"

namespace zuza {

namespace {

void PutBig16(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

void PutBig32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

uint32_t GetBig16(const uint8_t* in) { return uint32_t{in[0]} << 8 | in[1]; }

uint32_t GetBig32(const uint8_t* in) {
  return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
}

}  // namespace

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

// ---- V1 ----

TunnelPacketHeaderV1::TunnelPacketHeaderV1(TunnelPacketKind kind, uint32_t connection_id,
                                           uint32_t payload_length) {
  // The 16-bit total length holds V1 payloads up to the 1458 bytes senders
  // cut at.
  PutBig16(bytes_, payload_length + kSize);
  bytes_[2] = kVersion;
  bytes_[3] = static_cast<uint8_t>(kind);
  PutBig32(bytes_ + 4, connection_id);
}

TunnelPacketHeaderV1::TunnelPacketHeaderV1(std::span<const uint8_t, kSize> bytes) {
  std::memcpy(bytes_, bytes.data(), kSize);
}

uint32_t TunnelPacketHeaderV1::GetTotalLength() const { return GetBig16(bytes_); }
uint32_t TunnelPacketHeaderV1::GetConnectionId() const { return GetBig32(bytes_ + 4); }

// ---- V2 ----

TunnelPacketHeaderV2::TunnelPacketHeaderV2(TunnelPacketKind kind, uint32_t connection_id,
                                           uint32_t payload_length) {
  bytes_[0] = kVersion;
  PutBig32(bytes_ + 1, payload_length + kSize);
  bytes_[5] = static_cast<uint8_t>(kind);
  PutBig32(bytes_ + 6, connection_id);
}

TunnelPacketHeaderV2::TunnelPacketHeaderV2(std::span<const uint8_t, kSize> bytes) {
  std::memcpy(bytes_, bytes.data(), kSize);
}

uint32_t TunnelPacketHeaderV2::GetTotalLength() const { return GetBig32(bytes_ + 1); }
uint32_t TunnelPacketHeaderV2::GetConnectionId() const { return GetBig32(bytes_ + 6); }

}  // namespace zuza
