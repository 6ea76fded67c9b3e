#include "utp/utp_log_line.h"

#include <algorithm>
#include <cstdio>

namespace zuza {

std::string FormatUtpLogLine(const void* socket, const UtpAddress& peer, uint32_t receive_id,
                             std::string_view message) {
  char line[4096];
  int length = std::snprintf(line, sizeof(line), "%p %s %06d %.*s", socket, peer.ToString().c_str(),
                             static_cast<int>(receive_id), static_cast<int>(message.size()), message.data());
  if (length < 0) return {};
  return std::string(line, std::min(static_cast<size_t>(length), sizeof(line) - 1));
}

}  // namespace zuza
