#include "files/fileutil.h"

#include "base/zkstr.h"
#include "files/file_ops.h"

namespace zuza {

bool ListDirectoryMatching(std::vector<std::string>* names, const char* directory, const char* pattern) {
  std::vector<std::string> all;
  if (!ListDirectory(&all, directory, true)) return false;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (MatchWildcard(pattern, it->c_str())) names->push_back(*it);
  }
  return true;
}

}  // namespace zuza
