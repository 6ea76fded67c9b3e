#pragma once
// The pid file's path as the configuration names it (vavo.conf's
// "pid_file"). Empty until set; the pid-file lock then takes its default in
// the storage folder. Any thread may call these.

#include <string>

namespace zuza {

// Replaces the path.
void SetPidFilePath(const std::string& path);
std::string GetPidFilePath();

}  // namespace zuza
