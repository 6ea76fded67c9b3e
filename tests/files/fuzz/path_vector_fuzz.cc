// Paths arrive from peers, settings and the web interface: any bytes must
// split into non-empty components without the separator, and the text form
// must read back to the same vector. The first byte picks the separator.
#include <cstdlib>
#include <string_view>

#include "base/cloud_path.h"
#include "files/path_vector.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr char kSeparators[] = {'/', ':', '\\'};
  char separator = kSeparators[data[0] % 3];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  PathVector path(text, separator);
  size_t first = 0;
  if (IsCloudPath(text)) {
    if (path.separator != '/' || path.tokens.empty() || path.tokens[0] != ParseCloudPath(text).RootPath())
      abort();
    first = 1;
  }
  for (size_t i = first; i < path.tokens.size(); ++i) {
    if (path.tokens[i].empty() || path.tokens[i].find(path.separator) != std::string::npos) abort();
  }
  if (!(PathVector(path.ToString(), path.separator) == path)) abort();
  return 0;
}
