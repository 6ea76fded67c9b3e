#pragma once
// The datagram transports' log line: the socket's address, the peer's
// address text, the receive connection id in six digits, then the message.

#include <cstdint>
#include <string>
#include <string_view>

#include "utp/utp_address.h"

namespace zuza {

std::string FormatUtpLogLine(const void* socket, const UtpAddress& peer, uint32_t receive_id,
                             std::string_view message);

}  // namespace zuza
