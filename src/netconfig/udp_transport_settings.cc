#include "netconfig/udp_transport_settings.h"

#include <cstring>
#include <initializer_list>

namespace zuza {

int ValidateCongestionName(const char* text) {
  if (!text) return 4;
  for (const char* name : {"wan", "const", "cubic", "linear"}) {
    if (strcmp(text, name) == 0) return 0;
  }
  return 4;
}

}  // namespace zuza
