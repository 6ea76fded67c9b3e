#include "net/vavo_packet.h"

#include <cstring>

#include "codec/benc_entity.h"
#include "codec/bencoding.h"

namespace zuza {

namespace {

bool StartsWith(std::span<const uint8_t> bytes, std::string_view magic) {
  return memcmp(bytes.data(), magic.data(), kVavoPacketMagicLength) == 0;
}

}  // namespace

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
