// A device description from any host of the LAN: the scan stays within the
// body, keeps its texts within 127 bytes, and reports a control URL only
// for a service it found.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "port_mapping/upnp_messages.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const char* type : {"urn:schemas-upnp-org:service:WANIPConnection:1",
                           "urn:schemas-upnp-org:service:WANPPPConnection:1"}) {
    const UpnpDescription description = ScanUpnpDescription(body, type);
    if (description.control_url.size() > 127 || description.friendly_name.size() > 127) abort();
    if (!description.found && !description.control_url.empty()) abort();
    if (description.found && body.find("<") == std::string_view::npos) abort();
  }
  return 0;
}
