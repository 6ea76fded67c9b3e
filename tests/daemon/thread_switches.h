#pragma once
// What /proc tells about a daemon's threads, for the tests that count how
// often an idle daemon's threads wake: the threads, each one's name (the
// daemon names its threads) and its voluntary context switches, one per
// wake-up from a wait (and one per wait for a lock).

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zuza {

inline std::string TaskPath(pid_t pid, pid_t tid, const char* file) {
  return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/" + file;
}

inline std::vector<pid_t> Threads(pid_t pid) {
  std::vector<pid_t> threads;
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!tasks) return threads;
  while (const dirent* entry = readdir(tasks)) {
    const long tid = std::strtol(entry->d_name, nullptr, 10);
    if (tid > 0) threads.push_back(static_cast<pid_t>(tid));
  }
  closedir(tasks);
  return threads;
}

// The thread's name, empty once it has ended.
inline std::string ThreadName(pid_t pid, pid_t tid) {
  std::ifstream file(TaskPath(pid, tid, "comm"));
  std::string name;
  std::getline(file, name);
  return name;
}

inline std::vector<pid_t> ThreadsNamed(pid_t pid, const std::string& name) {
  std::vector<pid_t> named;
  for (const pid_t tid : Threads(pid)) {
    if (ThreadName(pid, tid) == name) named.push_back(tid);
  }
  return named;
}

inline std::optional<long> VoluntarySwitches(pid_t pid, pid_t tid) {
  std::ifstream file(TaskPath(pid, tid, "status"));
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string name;
    long value = 0;
    if (fields >> name >> value && name == "voluntary_ctxt_switches:") return value;
  }
  return std::nullopt;
}

}  // namespace zuza
