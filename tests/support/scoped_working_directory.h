#pragma once
// Changes the process's working directory for its lifetime and goes back to
// the previous one afterwards, so tests that need a working directory leave
// none behind for the tests after them.

#include <string>

namespace zuza {

class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& directory);
  ~ScopedWorkingDirectory();
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::string previous_;
};

}  // namespace zuza
