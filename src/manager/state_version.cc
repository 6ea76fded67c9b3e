#include "manager/state_version.h"

#include <cstdio>

namespace zuza {

StateVersion StateVersion::Parse(std::string_view text) {
  // sscanf needs the terminating zero.
  const std::string copy(text);
  StateVersion version;
  std::sscanf(copy.c_str(), "%d.%d.%d.%d", &version.major, &version.minor, &version.patch, &version.build);
  return version;
}

std::string StateVersion::ShortText() const {
  char text[48];
  std::snprintf(text, sizeof(text), "%d.%d.%d", major, minor, patch);
  return text;
}

}  // namespace zuza
