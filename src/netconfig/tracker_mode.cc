#include "netconfig/tracker_mode.h"

#include <cstring>

namespace zuza {

int ValidateTrackerMode(const char* text) {
  if (!text) return 4;
  return strcmp(text, "lb") == 0 || strcmp(text, "ha") == 0 ? 0 : 4;
}

}  // namespace zuza
