#include "config/vavo_config.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/bytevector.h"
#include "base/strfmt.h"
#include "config/vavo_config_parser.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"
#include "settings/settings_registry.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr char kConfigFileName[] = "vavo.conf";

bool PathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool IsExistingDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

VavoConfig::VavoConfig()
    : vyx(std::make_shared<Vyx>()), root_settings(std::make_shared<TransferSettings>(nullptr)) {
  RegisterSettings(root_settings.get());
  file_settings = std::make_shared<TransferSettings>(root_settings);
  // The working directory ("./" cut before its last "/").
  SetConfiguredStoragePath(FormatString("%s/.%s/", ".", "vavo").c_str());
}

VavoConfig::~VavoConfig() {
  WipeWebUIPassword();
}

void VavoConfig::WipeWebUIPassword() {
  explicit_bzero(webui_password.data(), webui_password.size());
  webui_password.clear();
}

bool VavoConfig::LoadFile(const std::string& path) {
  file_path = path;
  error_position.reset();
  std::optional<std::string> text = ReadFile(path);
  if (!text) return false;
  if (text->empty()) return true;
  std::string earlier_storage_path = storage_path;
  ConfigParser parser(this);
  if (!parser.Parse(text->data(), text->size())) {
    error = FormatString("Error while parsing config file: %s", error.c_str());
    return false;
  }
  if (!CheckStoragePath(earlier_storage_path)) {
    error = "Storage path specified in config file does not exist.";
    return false;
  }
  return true;
}

// Opened without blocking, so that a FIFO cannot hold start-up in open(); the
// size of a special file says nothing, so only regular files are read, and
// to their end, since /proc and the like report 0.
std::optional<std::string> VavoConfig::ReadFile(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    error = FormatString("Error while opening config file %s", path.c_str());
    return std::nullopt;
  }
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode)) {
    error = FormatString("Error while reading config file %s", path.c_str());
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = FormatString("Config file %s is not a regular file", path.c_str());
    return std::nullopt;
  }
  std::optional<ByteVector> bytes = ReadWholeDescriptor(fd.Get(), kMaxFileSize);
  if (!bytes && errno == ENOMEM) {
    error = FormatString("Config file %s is too large (more than %Lu bytes)", path.c_str(),
                         static_cast<unsigned long long>(kMaxFileSize));
    return std::nullopt;
  }
  if (!bytes) {
    error = FormatString("Error while reading config file %s", path.c_str());
    return std::nullopt;
  }
  return std::string(bytes->begin(), bytes->end());
}

// Only the first storage path set counts: a storage folder the process
// already has, or one an earlier file gave, stays.
bool VavoConfig::CheckStoragePath(const std::string& earlier) {
  if (!earlier.empty()) {
    storage_path = earlier;
    return true;
  }
  if (storage_path.empty() || !GetStoragePath().empty()) return true;
  if (!IsExistingDirectory(storage_path)) return false;
  // "/" itself keeps its slash.
  if (storage_path.size() > 1 && storage_path.back() == '/') storage_path.pop_back();
  return true;
}

std::string VavoConfig::DefaultFilePath() {
  return FormatString("%s/%s", GetConfiguredStoragePath().c_str(), kConfigFileName);
}

bool VavoConfig::LoadDefaultFile() {
  std::string path = DefaultFilePath();
  if (!PathExists(path)) return true;
  file_settings = std::make_shared<TransferSettings>(root_settings);
  advanced_settings.clear();
  if (LoadFile(path)) return true;
  file_path.clear();
  return false;
}

bool VavoConfig::LoadExecutableDirFile() {
  std::string executable = VavoPlatformAPI::GetExePath();
  size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return true;
  std::string path = executable.substr(0, slash) + "/" + kConfigFileName;
  if (!PathExists(path)) return true;
  return LoadFile(path);
}

}  // namespace zuza
