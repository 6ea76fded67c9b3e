#pragma once
// The installation identifier: a 16-character URL-safe Base64 text that
// start-up and the settings loader set; empty until then. Any thread may read it.

#include <string>

namespace zuza {

void SetInstanceId(const std::string& id);
std::string GetInstanceId();

}  // namespace zuza
