#include "logging/secret_file_names.h"

#include <cstring>
#include <string_view>

namespace zuza {

namespace {

constexpr std::string_view kMask = "[secret]";
constexpr std::string_view kDirectories[] = {"/invites/", "/requests/"};
// What ends a name in a line: the next directory, a quote, a blank, a
// bracket or a comma around the path.
constexpr std::string_view kNameEnds = "/\"' \t\r\n)]},";

}  // namespace

size_t MaskSecretFileNames(char* text, size_t len) {
  for (const std::string_view directory : kDirectories) {
    size_t from = 0;
    for (;;) {
      const std::string_view line(text, len);
      const size_t found = line.find(directory, from);
      if (found == std::string_view::npos) break;
      const size_t name = found + directory.size();
      size_t end = line.find_first_of(kNameEnds, name);
      if (end == std::string_view::npos) end = len;
      // A name shorter than the mask is no secret, and the mask itself is
      // left as it is.
      if (end - name >= kMask.size() && line.substr(name, end - name) != kMask) {
        memcpy(text + name, kMask.data(), kMask.size());
        memmove(text + name + kMask.size(), text + end, len - end);
        len -= end - name - kMask.size();
        end = name + kMask.size();
      }
      from = end;
    }
  }
  return len;
}

}  // namespace zuza
