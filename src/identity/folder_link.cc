#include "identity/folder_link.h"

#include <string_view>

#include "platform/clock_cache.h"

namespace zuza {

namespace {

// Path separators, and characters with a meaning in links and in the texts
// names are put into.
constexpr std::string_view kUnsafeNameChars = "/\\<>;,%";

}  // namespace

bool FolderLink::IsValid() const {
  return error == 0 && type != 0;
}

bool FolderLink::IsExpired() const {
  return ttl > 0 && ttl < CachedWallClockSeconds.load();
}

bool FolderLink::SanitizeName(std::string* name) {
  bool clean = true;
  for (char& c : *name) {
    if (kUnsafeNameChars.find(c) == std::string_view::npos) continue;
    c = '_';
    clean = false;
  }
  return clean;
}

}  // namespace zuza
