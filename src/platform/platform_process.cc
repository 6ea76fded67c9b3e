// Process control of VavoPlatformAPI (linux_vavo_platform_api.h): restart,
// quit, update check and the flags that go with them.

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/exit_status.h"
#include "base/main_thread_command.h"
#include "base/strfmt.h"
#include "platform/file_readers.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/system_files.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

constexpr uint32_t kQuitCommand = 259;
constexpr uint32_t kUpdateCheckCommand = 307;
constexpr uintptr_t kUserUpdateCheckFlags = 2;

// Written by any thread without a lock; once set, never cleared.
std::atomic<bool> g_restart_pending{false};
std::atomic<bool> g_check_for_updates{false};
std::atomic<SettingFlagSource> g_management_server_peer_source{nullptr};

bool ManagementServerPeer() {
  SettingFlagSource source = g_management_server_peer_source.load(std::memory_order_acquire);
  return source && source();
}

// Closes every descriptor from 3 up, so the new image inherits only the
// standard streams. close_range does it in one call; older kernels get the
// process's own descriptor list, and without /proc every number below the
// soft limit.
void CloseDescriptorsFrom3(rlim_t soft_limit) {
  if (close_range(3, ~0U, 0) == 0 || (errno != ENOSYS && errno != EINVAL)) return;
  // The real descriptor table, never a fixture: these are this process's own.
  if (DIR* dir = opendir("/proc/self/fd")) {
    std::vector<int> open_fds;
    while (dirent* entry = readdir(dir)) {
      int fd = atoi(entry->d_name);
      if (fd >= 3 && fd != dirfd(dir)) open_fds.push_back(fd);
    }
    closedir(dir);
    for (int fd : open_fds) close(fd);
    return;
  }
  for (rlim_t fd = 3; fd < soft_limit; ++fd) close(static_cast<int>(fd));
}

// Registered with atexit by RequestRestart: runs once the main loop has ended
// and the process is exiting.
void ReexecuteAtExit() {
  std::string exe = VavoPlatformAPI::GetExePath();
  if (exe.empty()) return;
  ByteVector command_line = ReadCommandLine();
  if (command_line.empty()) return;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    PrintFormatted("getrlimit failed %d", errno);
    return;
  }
  // Buffered output would be lost with the old image.
  fflush(nullptr);
  CloseDescriptorsFrom3(limit.rlim_cur);

  if (command_line.back() != '\0') command_line.push_back('\0');
  std::vector<char*> arguments;
  for (size_t start = 0; start < command_line.size();) {
    char* argument = reinterpret_cast<char*>(command_line.data() + start);
    arguments.push_back(argument);
    while (command_line[start] != '\0') ++start;
    ++start;
  }
  arguments.push_back(nullptr);
  execv(exe.c_str(), arguments.data());
  PrintFormatted("execv() failed %d", errno);
}

}  // namespace

namespace VavoPlatformAPI {

bool CanRestart() {
  if (g_restart_pending.load(std::memory_order_acquire)) return false;
  if (ManagementServerPeer()) return true;
  return ReadLink(SystemFilePath("/proc/self/root").c_str()) == std::optional<std::string>("/") &&
         !GetExePath().empty() && !ReadCommandLine().empty();
}

int RequestRestart() {
  if (!CanRestart() || g_restart_pending.exchange(true, std::memory_order_acq_rel)) return -1;
  // Under a management server its agent restarts the daemon.
  if (!ManagementServerPeer()) atexit(ReexecuteAtExit);
  SetExitStatus(0, "");
  PostMainThreadCommand(kQuitCommand, nullptr);
  return 0;
}

int Quit(int32_t code, const char* message) {
  SetExitStatus(code, message);
  return PostMainThreadCommand(kQuitCommand, nullptr);
}

bool GetAutostart() {
  return false;
}

void SetAutostart(bool) {}

bool GetCheckForUpdates() {
  return g_check_for_updates.load(std::memory_order_relaxed);
}

void SetCheckForUpdates(bool enabled) {
  g_check_for_updates.store(enabled, std::memory_order_relaxed);
}

}  // namespace VavoPlatformAPI

void RequestUpdateCheck() {
  PostMainThreadCommand(kUpdateCheckCommand, reinterpret_cast<void*>(kUserUpdateCheckFlags));
}

void SetManagementServerPeerSource(SettingFlagSource source) {
  g_management_server_peer_source.store(source, std::memory_order_release);
}

}  // namespace zuza
