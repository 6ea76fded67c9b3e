// Discovery datagrams come from anyone on the LAN. Any input must be read
// without being written to; one that reads as a packet must build back into
// a packet of the same kind that reads to the same dictionary.
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "net/vavo_packet.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> before(data, data + size);
  const std::span<const uint8_t> bytes(data, size);
  const VavoPacketCheck check = IsVavoPacket(bytes);
  const VavoPacketKind kind = GetVavoPacketKind(bytes);
  if ((check == VavoPacketCheck::kTooShort) != (size < kVavoPacketMagicLength)) abort();
  if ((check == VavoPacketCheck::kPacket) != (kind != VavoPacketKind::kNone)) abort();

  BencEntity out;
  const bool parsed = ParseVavoPacket(bytes, out);
  if (size && memcmp(before.data(), data, size) != 0) abort();
  if (!parsed) {
    if (out.type() != kBencNone) abort();
    return 0;
  }
  if (!out.IsDict() || size <= kVavoPacketBodyOffset) abort();
  if (kind == VavoPacketKind::kNone) return 0;  // a body behind a foreign magic still parses

  const ByteVector built = BuildVavoPacket(*out.AsDict(), kind);
  if (memcmp(built.data(), data, kVavoPacketMagicLength) != 0 || built[kVavoPacketMagicLength] != 0) abort();
  if (GetVavoPacketKind(built) != kind) abort();
  BencEntity again;
  if (!ParseVavoPacket(built, again) || !again.Equals(out)) abort();
  return 0;
}
