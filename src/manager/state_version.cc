#include "manager/state_version.h"

namespace zuza {

StateVersion StateVersion::Parse(std::string_view text) {
  StateVersion version;
  // The reader needs the terminating zero.
  version.Version::Parse(std::string(text).c_str());
  return version;
}

}  // namespace zuza
