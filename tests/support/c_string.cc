#include "support/c_string.h"

#include <cstdlib>

namespace zuza {

std::string TakeCString(char* text) {
  if (!text) return "<null>";
  std::string copy(text);
  free(text);
  return copy;
}

}  // namespace zuza
