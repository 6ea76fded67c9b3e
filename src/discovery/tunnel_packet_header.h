#pragma once
// The header in front of every packet of a tunnel. Two wire forms exist and
// the version byte sits at a different offset in each, so both ends agree
// on the form from the version the other side announced before any packet
// flows (TunnelPacketHeader::UsesV2). Each header keeps its bytes exactly
// as they travel, multi-byte fields big-endian.
//
//   V1 (8 bytes):  total length (2) | version 1 (1) | kind (1) | id (4)
//   V2 (10 bytes): version 2 (1) | total length (4) | kind (1) | id (4)
//
// The total length counts header and payload. A plain value; any thread.

#include <cstdint>
#include <memory>
#include <span>

#include "base/bytevector.h"

namespace zuza {

class ArenaSpan;

enum class TunnelPacketKind : uint8_t {
  kOpen = 1,
  kAccept = 2,
  kData = 3,
  kClose = 4,
  kPing = 5,
  kCompressed = 6,  // a zlib stream holding a batch of packets (V2 only)
};

class TunnelPacketHeader {
 public:
  static constexpr size_t kMaxHeaderSize = 10;
  // A peer that announced a packed version above 2.5.65535 reads and writes
  // the V2 form.
  static constexpr uint32_t kLastV1PeerVersion = 0x205FFFF;
  static bool UsesV2(uint32_t peer_version) { return peer_version > kLastV1PeerVersion; }
  // Readers refuse a packet longer than this rather than buffer whatever a
  // peer announces.
  static constexpr uint32_t kMaxTotalLength = 64 * 1024 * 1024;

  // A header of the form the peer version selects.
  static std::unique_ptr<TunnelPacketHeader> Make(bool v2, TunnelPacketKind kind, uint32_t connection_id,
                                                  uint32_t payload_length);
  // The header bytes as read (8 for V1, 10 for V2), copied unchecked.
  static std::unique_ptr<TunnelPacketHeader> FromBytes(bool v2, std::span<const uint8_t, kMaxHeaderSize> bytes);

  virtual ~TunnelPacketHeader() = default;

  // The raw kind byte: a peer may send kinds this side does not know.
  virtual uint8_t GetKind() const = 0;
  virtual uint32_t GetHeaderSize() const = 0;
  virtual uint32_t GetTotalLength() const = 0;
  virtual uint32_t GetConnectionId() const = 0;
  virtual bool IsVersionSupported() const = 0;

  // Total length minus the header size, wrapping as unsigned 32-bit; callers
  // check the total length first.
  uint32_t GetPayloadLength() const { return GetTotalLength() - GetHeaderSize(); }
  // Writes the header bytes at the span's data, at most the span's length.
  void WriteTo(ArenaSpan& span) const;
  void AppendTo(ByteVector& out) const;
  // A new heap span holding the header bytes.
  ArenaSpan ToSpan() const;

  // Writes the header into the room in front of a non-empty span and makes
  // it part of the span; false, and the span unchanged, without that room.
  bool PrependTo(ArenaSpan& span) const;
  // The total length covers at least the header and at most
  // kMaxTotalLength: anything else is a broken or hostile peer.
  bool HasValidLength() const {
    return GetTotalLength() >= GetHeaderSize() && GetTotalLength() <= kMaxTotalLength;
  }

 protected:
  TunnelPacketHeader() = default;
  // The header bytes, GetHeaderSize long.
  virtual const uint8_t* bytes() const = 0;
};

// Where a wire form keeps its fields: offsets into the header, and the width
// of the total length (2 or 4 bytes; the connection id always takes 4).
struct TunnelPacketLayout {
  uint32_t size;
  uint8_t version;
  uint32_t version_at;
  uint32_t length_at;
  uint32_t length_width;
  uint32_t kind_at;
  uint32_t id_at;
};

// The 16-bit total length of V1 holds payloads up to the 1458 bytes senders
// cut at.
inline constexpr TunnelPacketLayout kTunnelPacketV1Layout{8, 1, 2, 0, 2, 3, 4};
inline constexpr TunnelPacketLayout kTunnelPacketV2Layout{10, 2, 0, 1, 4, 5, 6};

template <TunnelPacketLayout kLayout>
class TunnelPacketHeaderForm final : public TunnelPacketHeader {
 public:
  static constexpr uint32_t kSize = kLayout.size;
  static constexpr uint8_t kVersion = kLayout.version;

  TunnelPacketHeaderForm(TunnelPacketKind kind, uint32_t connection_id, uint32_t payload_length);
  explicit TunnelPacketHeaderForm(std::span<const uint8_t, kSize> bytes);

  uint8_t GetKind() const override { return bytes_[kLayout.kind_at]; }
  uint32_t GetHeaderSize() const override { return kSize; }
  uint32_t GetTotalLength() const override;
  uint32_t GetConnectionId() const override;
  bool IsVersionSupported() const override { return bytes_[kLayout.version_at] == kVersion; }

 protected:
  const uint8_t* bytes() const override { return bytes_; }

 private:
  uint8_t bytes_[kSize] = {};
};

// Both forms are made in tunnel_packet_header.cc.
extern template class TunnelPacketHeaderForm<kTunnelPacketV1Layout>;
extern template class TunnelPacketHeaderForm<kTunnelPacketV2Layout>;
using TunnelPacketHeaderV1 = TunnelPacketHeaderForm<kTunnelPacketV1Layout>;
using TunnelPacketHeaderV2 = TunnelPacketHeaderForm<kTunnelPacketV2Layout>;

}  // namespace zuza
