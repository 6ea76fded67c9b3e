#include "platform/linux_vavo_platform_api.h"

#include <pwd.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "base/strfmt.h"
#include "base/string.h"
#include "base/string_parse.h"
#include "platform/file_readers.h"
#include "platform/system_files.h"
#include "platform/util_posix.h"
#include "program_version.h"

namespace zuza {

namespace {

std::atomic<StoragePathSource> g_storage_path_source{nullptr};

std::mutex g_vendor_mutex;
std::string g_vendor_id;

// Accepted file-system types of local volumes, and mount points left out
// (the EFI partition and the like under /boot).
constexpr const char* kLocalVolumeTypes[] = {"ext3", "ext4", "ntfs",    "vfat",
                                             "xfs",  "zfs",  "fuseblk", "btrfs"};
constexpr const char* kExcludedMountPrefixes[] = {"/boot/"};

uint64_t PageSize() {
  long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// A word of a /proc file as a number; 0 when it is none.
uint64_t NumberOf(const std::string& word) {
  uint64_t value = 0;
  return StrToUInt64(word.c_str(), &value) == 0 ? value : 0;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

bool IsLocalVolume(const std::string& type, const std::string& mount_point) {
  bool accepted = false;
  for (const char* local : kLocalVolumeTypes) accepted = accepted || type == local;
  for (const char* prefix : kExcludedMountPrefixes)
    if (mount_point.compare(0, strlen(prefix), prefix) == 0) return false;
  return accepted;
}

}  // namespace

namespace VavoPlatformAPI {

std::string GetExePath() {
  std::optional<std::string> path = ReadLink(SystemFilePath("/proc/self/exe").c_str());
  if (!path) {
    PrintFormatted("failed to get exe path %d", errno);
    return std::string();
  }
  return *path;
}

std::string GetExeDirectory() {
  std::string path = GetExePath();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string GetHomePath() {
  return GetEnvString("HOME");
}

std::string GetDefaultFoldersPath() {
  return JoinPath(GetHomePath(), "Quorvik Zuza");
}

std::string GetTempPath() {
  const char* dir = getenv("TMPDIR");
  return dir ? std::string(dir) : std::string("/tmp");
}

std::string GetSystemUserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size == 0 || size == -1) size = 16384;
  char* buffer = static_cast<char*>(malloc(static_cast<size_t>(size)));
  if (!buffer) {
    perror("VavoPlatformAPI::GetSystemUserName() malloc failed");
    LogLine("VavoPlatformAPI::GetSystemUserName() malloc failed");
    return std::string();
  }
  uid_t uid = geteuid();
  struct passwd entry;
  struct passwd* found = nullptr;
  getpwuid_r(uid, &entry, buffer, static_cast<size_t>(size), &found);
  std::string name = found && found->pw_name ? found->pw_name : "";
  free(buffer);
  if (name.empty())
    LogLine(
        "VavoPlatformAPI::GetSystemUserName() getpwuid failed to find an entry for uid=%d.  Returning the "
        "empty string",
        static_cast<int>(uid));
  return name;
}

std::string GetComputerName() {
  char name[HOST_NAME_MAX + 1];
  if (gethostname(name, sizeof name) != 0) {
    int error = errno;
    LogLine("Can't obtain computer name:  %d %s", error, GetErrorString(error).c_str());
    return "unknown";
  }
  name[sizeof name - 1] = '\0';
  return name;
}

std::string GetVolumeId() {
  StoragePathSource source = g_storage_path_source.load(std::memory_order_acquire);
  std::string storage = source ? source() : std::string();
  struct statfs fs;
  if (statfs(storage.c_str(), &fs) != 0) return std::string();
  return FormatString("%x%x", static_cast<unsigned>(fs.f_fsid.__val[1]),
                      static_cast<unsigned>(fs.f_fsid.__val[0]));
}

std::string GetOSName() {
  return "linux";
}

std::string GetPlatformId() {
  std::lock_guard<std::mutex> lock(g_vendor_mutex);
  return g_vendor_id.empty() ? std::string("linux") : FormatString("%S_%S", g_vendor_id.c_str(), "linux");
}

void SetVendorId(const std::string& vendor) {
  std::lock_guard<std::mutex> lock(g_vendor_mutex);
  g_vendor_id = vendor;
}

std::string GetSystemLanguage() {
  return "en";
}

uint64_t GetPhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  return pages > 0 ? static_cast<uint64_t>(pages) * PageSize() : 0;
}

uint64_t GetMemoryStatus() {
  std::map<std::string, std::string> info = ReadKeyValueFile(SystemFilePath("/proc/meminfo").c_str());
  std::string value = "0";
  if (auto it = info.find("MemAvailable"); it != info.end()) {
    value = it->second;
  } else if (auto free_it = info.find("MemFree"); free_it != info.end()) {
    value = free_it->second;
  }
  std::vector<std::string> words = SplitNonEmpty(value, ' ');
  return words.empty() ? 0 : NumberOf(words[0]) * 1024;
}

uint64_t GetProcessMemory() {
  std::vector<std::string> words =
      SplitNonEmpty(FirstLine(ReadFileText(SystemFilePath("/proc/self/statm").c_str())), ' ');
  return words.size() < 2 ? 0 : NumberOf(words[1]) * PageSize();
}

std::string GetProcessorName() {
  std::map<std::string, std::string> info = ReadKeyValueFile(SystemFilePath("/proc/cpuinfo").c_str());
  for (const char* key : {"model name", "Processor", "Processor name"})
    if (auto it = info.find(key); it != info.end()) return it->second;
  return std::string();
}

void GetCpuTimes(uint64_t* total, uint64_t* busy, uint64_t* process) {
  *total = *busy = *process = 0;
  // The first line is the "cpu" line: user, nice, system, idle, ...
  std::vector<std::string> cpu =
      SplitNonEmpty(FirstLine(ReadFileText(SystemFilePath("/proc/stat").c_str())), ' ');
  if (cpu.size() >= 5) {
    *busy = NumberOf(cpu[1]) + NumberOf(cpu[2]) + NumberOf(cpu[3]);
    *total = *busy + NumberOf(cpu[4]);
  }
  // The process name (second field, in parentheses) may hold blanks, so the
  // fields are counted from the last ")": utime and stime are the 12th and
  // 13th after it (fields 14 and 15 of the line).
  std::string stat = FirstLine(ReadFileText(SystemFilePath("/proc/self/stat").c_str()));
  size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return;
  std::vector<std::string> fields = SplitNonEmpty(stat.substr(name_end + 1), ' ');
  if (fields.size() >= 13) *process = NumberOf(fields[11]) + NumberOf(fields[12]);
}

std::vector<std::string> GetLocalVolumes() {
  std::vector<std::string> volumes;
  for (const std::string& line : SplitNonEmpty(ReadFileText(SystemFilePath("/proc/mounts").c_str()), '\n')) {
    std::vector<std::string> words = SplitNonEmpty(line, ' ');
    if (words.size() < 3) continue;
    // Mount points stay as the file writes them (a blank is "\040").
    if (IsLocalVolume(words[2], words[1])) volumes.push_back(words[1]);
  }
  return volumes;
}

}  // namespace VavoPlatformAPI

std::string GetVersionString() {
  return FormatString("%d.%d.%d", ZUZA_VERSION_MAJOR, ZUZA_VERSION_MINOR, ZUZA_VERSION_PATCH);
}

std::string GetErrorString(int error) {
  char buffer[1024];
  buffer[0] = '\0';
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text ? std::string(text) : std::string();
}

void SetStoragePathSource(StoragePathSource source) {
  g_storage_path_source.store(source, std::memory_order_release);
}

}  // namespace zuza
