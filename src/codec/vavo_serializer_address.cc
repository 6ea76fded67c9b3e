// VavoSerializer::AppendAddress lives with SockAddr: the serializer itself
// belongs to util, below the net library.

#include "base/sockaddr.h"
#include "codec/vavo_serializer.h"

namespace zuza {

VavoSerializer& VavoSerializer::AppendAddress(const SockAddr& address) {
  uint8_t compact[18];
  int length = address.GetCompact(compact, true);
  return AppendSized(compact, static_cast<uint32_t>(length));
}

}  // namespace zuza
