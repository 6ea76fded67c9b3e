#include "files/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "base/log.h"
#include "base/strfmt.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/unique_fd.h"

namespace zuza {

namespace {

std::atomic<uint32_t> g_temp_counter{0};

}  // namespace

std::string GetTempPath() {
  std::string directory = VavoPlatformAPI::GetTempPath();
  if (!directory.empty() && directory.back() == '/') directory.pop_back();
  return directory;
}

std::optional<std::string> MakeTempFileName(const std::string& directory, const std::string& extension) {
  for (;;) {
    uint32_t number = g_temp_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    std::string name = FormatString("%s/%08x-%04x.%s", directory.c_str(), static_cast<unsigned>(getpid()),
                                    static_cast<unsigned>(number), extension.c_str());
    UniqueFd fd(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return name;
    if (errno != EEXIST) return std::nullopt;
  }
}

std::optional<std::string> GetTempFileName(const std::string& extension) {
  std::string directory = GetTempPath();
  if (directory.empty()) {
    LogLine("GetTempFileName: GetTempPath failed with error %u", static_cast<unsigned>(errno));
    return std::nullopt;
  }
  return MakeTempFileName(directory, extension.empty() ? "zel" : extension);
}

std::string GetDefaultTempDir() {
  return "/var/tmp";
}

std::string GetCurrentDirName() {
  return ".";
}

}  // namespace zuza
