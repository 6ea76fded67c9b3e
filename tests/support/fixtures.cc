#include "support/fixtures.h"

#include <fstream>
#include <sstream>

namespace zuza {

std::string FixturePath(const std::string& relative) { return std::string(ZUZA_FIXTURES_DIR) + "/" + relative; }

std::string ReadFixture(const std::string& relative) {
  std::ifstream file(FixturePath(relative), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace zuza
