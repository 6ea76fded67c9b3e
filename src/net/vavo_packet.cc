#include "net/vavo_packet.h"

#include <cstring>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"

namespace zuza {

namespace {

bool StartsWith(std::span<const uint8_t> bytes, std::string_view magic) {
  return memcmp(bytes.data(), magic.data(), kVavoPacketMagicLength) == 0;
}

void AppendMagic(std::string_view magic, ByteVector& out) {
  out.insert(out.end(), magic.begin(), magic.end());
  out.push_back(0);
}

}  // namespace

const ByteVector& GetVavoPacketPrefix() {
  static const ByteVector prefix = [] {
    ByteVector bytes;
    AppendMagic(kVavoPacketMagic, bytes);
    return bytes;
  }();
  return prefix;
}

void AppendVavoPacketMagic(VavoPacketKind kind, ByteVector& out) {
  switch (kind) {
    case VavoPacketKind::kVelka:
      AppendMagic(kVavoPacketMagicReceived, out);
      return;
    case VavoPacketKind::kDrumo:
      AppendMagic(kVavoPacketMagic, out);
      return;
    case VavoPacketKind::kNone:
      break;
  }
  // Every caller passes a constant kind.
  FatalAssert(__FILE__, __LINE__);
}

ByteVector BuildVavoPacket(const BencodedDict& dict, VavoPacketKind kind) {
  const ByteVector body = dict.Encode();
  ByteVector packet;
  packet.reserve(kVavoPacketBodyOffset + body.size());
  AppendVavoPacketMagic(kind, packet);
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

VavoPacketKind GetVavoPacketKind(std::span<const uint8_t> bytes) {
  if (bytes.size() < kVavoPacketMagicLength) return VavoPacketKind::kNone;
  if (StartsWith(bytes, kVavoPacketMagicReceived)) return VavoPacketKind::kVelka;
  if (StartsWith(bytes, kVavoPacketMagic)) return VavoPacketKind::kDrumo;
  return VavoPacketKind::kNone;
}

VavoPacketCheck IsVavoPacket(std::span<const uint8_t> bytes) {
  if (bytes.size() < kVavoPacketMagicLength) return VavoPacketCheck::kTooShort;
  if (StartsWith(bytes, kVavoPacketMagicReceived) || StartsWith(bytes, kVavoPacketMagic))
    return VavoPacketCheck::kPacket;
  return VavoPacketCheck::kNotPacket;
}

bool ParseVavoPacket(std::span<const uint8_t> bytes, BencEntity& out) {
  out.Reset();
  if (bytes.size() <= kVavoPacketBodyOffset) return false;
  const uint8_t* begin = bytes.data() + kVavoPacketBodyOffset;
  if (!ParseBencoded(begin, &out, bytes.data() + bytes.size()) || !out.IsDict()) {
    out.Reset();
    return false;
  }
  return true;
}

}  // namespace zuza
