#include "core/config/vavo_config.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "core/config/vavo_config_parser.h"
#include "core/settings/advanced_settings.h"
#include "core/settings/settings_registry.h"
#include "core/settings/transfer_settings.h"
#include "core/storage_path.h"
#include "core/usage.h"
#include "fs/util/pid_file_path.h"
#include "net/http/webui_config_switches.h"
#include "util/bytevector.h"
#include "util/posix/unique_fd.h"
#include "util/posix/whole_file.h"
#include "util/string/strfmt.h"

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

VavoConfig::AddressPair::AddressPair() {
  ipv4.InitAny(false);
  ipv6.InitAny(true);
}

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
  if (!vyx->host.empty()) {
    error = "Server management is not supported in this build.";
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

void VavoConfig::Apply() const {
  if (pid_file) SetPidFilePath(*pid_file);
  if (webui_allow_empty_password) SetWebUIAllowEmptyPassword(*webui_allow_empty_password);
  if (webui_context) SetWebUIContext(*webui_context);
  if (!storage_path.empty() && GetStoragePath().empty()) SetStoragePath(storage_path);
  AdvancedSettings& registry = AdvancedSettings::Instance();
  registry.Clear();
  for (const AdvancedValue& setting : advanced_settings) {
    const char* name = setting.name.c_str();
    if (const auto* text = std::get_if<std::string>(&setting.value)) {
      registry.AddText(name, text->c_str());
    } else if (const auto* number = std::get_if<int64_t>(&setting.value)) {
      registry.AddInteger(name, *number);
    } else {
      registry.AddBoolean(name, std::get<bool>(setting.value));
    }
  }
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
  std::string executable = GetExecutablePath();
  size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return true;
  std::string path = executable.substr(0, slash) + "/" + kConfigFileName;
  if (!PathExists(path)) return true;
  return LoadFile(path);
}
