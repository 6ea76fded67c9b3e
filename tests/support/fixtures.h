#pragma once
// Paths of the test fixtures in tests/fixtures, wherever a test binary runs from.

#include <string>

namespace zuza {

std::string FixturePath(const std::string& relative);
// The whole file, or an empty string when it cannot be read.
std::string ReadFixture(const std::string& relative);

}  // namespace zuza
