// An SSDP datagram from any host of the LAN: a search is told apart by its
// first two bytes, and a location taken is the rest of one line of the
// datagram, up to its first NUL.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "port_mapping/upnp_messages.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  const SsdpMessage message = ParseSsdpMessage(datagram);
  const std::string_view text = datagram.substr(0, datagram.find('\0'));
  if (message.search != (text.size() >= 2 && (text[0] == 'M' || text[0] == 'm') && text[1] == '-')) abort();
  if (message.search && message.location) abort();
  if (message.location) {
    const std::string& location = *message.location;
    if (location.find('\n') != std::string::npos || location.size() > text.size()) abort();
    if (!location.empty() && (location.front() == ' ' || location.front() == '\t')) abort();
    if (text.find(location) == std::string_view::npos) abort();
    // What the location leads to never holds a byte that ends a request line.
    if (const std::optional<UpnpHttpUrl> url = ParseUpnpHttpUrl(location)) {
      for (const std::string* part : {&url->host, &url->path}) {
        for (char c : *part) {
          if (static_cast<uint8_t>(c) <= 0x20 || c == 0x7F) abort();
        }
      }
      if (url->host.empty() || url->host.size() > 127 || url->port == 0 || url->path.empty() ||
          url->path.front() != '/') {
        abort();
      }
    }
  }
  return 0;
}
