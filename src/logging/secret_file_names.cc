#include "logging/secret_file_names.h"

#include <cstring>
#include <iterator>
#include <string_view>

namespace zuza {

namespace {

constexpr std::string_view kMask = "[secret]";
// The directories, each after the slash that starts it.
constexpr std::string_view kDirectories[] = {"invites/", "requests/"};
// What ends a name in a line: the next directory, a quote, a blank, a
// bracket or a comma around the path.
constexpr std::string_view kNameEnds = "/\"' \t\r\n)]},";

}  // namespace

size_t MaskSecretFileNames(char* text, size_t len) {
  // One pass over the line's slashes, as every line of the log takes it.
  // Each directory is looked for again only past the name it last found; a
  // name holds no slash, so it hides no directory of its own.
  size_t searched_from[std::size(kDirectories)] = {};
  size_t from = 0;
  while (const void* found = from < len ? memchr(text + from, '/', len - from) : nullptr) {
    const size_t slash = static_cast<size_t>(static_cast<const char*>(found) - text);
    from = slash + 1;
    for (size_t d = 0; d < std::size(kDirectories); ++d) {
      if (from == len || text[from] != kDirectories[d][0] || slash < searched_from[d]) continue;
      const std::string_view line(text, len);
      if (!line.substr(from).starts_with(kDirectories[d])) continue;
      const size_t name = from + kDirectories[d].size();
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
      searched_from[d] = end;
    }
  }
  return len;
}

}  // namespace zuza
