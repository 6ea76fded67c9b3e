#pragma once
// The sample vavo.conf that "--dump-sample-config" prints: JSON with comments
// that the configuration reader accepts as it is, with a few active entries
// and every other commonly used key shown commented out. Constant data.

#include <string_view>

namespace zuza {

std::string_view SampleConfigText();

}  // namespace zuza
