#include "files/pid_file_path.h"

#include "base/setting_values.h"

namespace zuza {

namespace {

// Set while the configuration is read, read by start-up and a reload.
GuardedValue<std::string> g_pid_file_path;

}  // namespace

void SetPidFilePath(const std::string& path) {
  g_pid_file_path.Set(path);
}

std::string GetPidFilePath() {
  return g_pid_file_path.Get();
}

}  // namespace zuza
