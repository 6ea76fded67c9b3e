#pragma once
// Points the readers of /proc, /sys and /etc at a fixture tree for one test.

#include <string>

#include "platform/system_files.h"

namespace zuza {

class ScopedSystemFilesRoot {
 public:
  explicit ScopedSystemFilesRoot(const std::string& root) { SetSystemFilesRoot(root); }
  ~ScopedSystemFilesRoot() { SetSystemFilesRoot(""); }
  ScopedSystemFilesRoot(const ScopedSystemFilesRoot&) = delete;
  ScopedSystemFilesRoot& operator=(const ScopedSystemFilesRoot&) = delete;
};

}  // namespace zuza
