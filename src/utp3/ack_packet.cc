#include "utp3/ack_packet.h"

#include <limits>

#include "base/byte_copy.h"

namespace zuza {

namespace Utp3 {

std::optional<std::span<uint8_t>> BuildAckPacket(std::span<uint8_t> out, PktType type, uint16_t connection_id,
                                                 UserData body1, UserData body2, SequenceNumber a,
                                                 SequenceNumber b) {
  constexpr size_t kMaxBody = std::numeric_limits<uint16_t>::max();
  if (body1.size() > kMaxBody || body2.size() > kMaxBody) return std::nullopt;
  const size_t size = AckPacketSize(body1.size(), body2.size());
  if (out.size() < size) return std::nullopt;
  PacketHeader header;
  header.set_type(type);
  header.set_connection_id(connection_id);
  header.set_sequence_number(b);
  header.set_length(static_cast<uint16_t>(body2.size()));
  header.set_extension_length(static_cast<uint16_t>(body1.size()));
  header.set_a(a);
  std::span<uint8_t> rest = CopyReturnEnd(out, header.bytes());
  rest = CopyReturnEnd(rest, body1);
  CopyReturnEnd(rest, body2);
  return out.first(size);
}

}  // namespace Utp3

}  // namespace zuza
