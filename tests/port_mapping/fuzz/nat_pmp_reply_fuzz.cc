// A gateway's reply datagram is read only within its length: the fields a
// reply of its opcode and length carries come out as the bytes say, and no
// other field is set.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "port_mapping/nat_pmp.h"

using namespace zuza;

namespace {

uint32_t BigEndian(const uint8_t* p, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | p[i];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<NatPmpReply> reply = ParseNatPmpReply(std::span(data, size));
  if (size <= 8) {
    if (reply) abort();
    return 0;
  }
  if (!reply || reply->opcode != data[1] || reply->result != BigEndian(data + 2, 2)) abort();
  const bool address = data[1] == 128 && (size == 12 || size == 16);
  if (reply->external_address.has_value() != address) abort();
  if (address && *reply->external_address != BigEndian(data + 8, 4)) abort();
  const bool mapping = (data[1] == 129 || data[1] == 130) && size == 16;
  if (reply->mapping.has_value() != mapping) abort();
  if (mapping && (reply->mapping->internal_port != BigEndian(data + 8, 2) ||
                  reply->mapping->external_port != BigEndian(data + 10, 2) ||
                  reply->mapping->lifetime != BigEndian(data + 12, 4))) {
    abort();
  }
  return 0;
}
