#include "core/config/vavo_config.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "core/config/vavo_config_parser.h"
#include "core/settings/advanced_settings.h"
#include "core/settings/settings_registry.h"
#include "core/settings/transfer_settings.h"
#include "core/storage_path.h"
#include "core/usage.h"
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
  std::string text;
  if (!ReadFile(path, &text)) return false;
  if (text.empty()) return true;
  ConfigParser parser(this);
  if (!parser.Parse(text.data(), text.size())) {
    error = FormatString("Error while parsing config file: %s", error.c_str());
    return false;
  }
  if (!storage_path.empty() && !CheckStoragePath()) {
    error = "Storage path specified in config file does not exist.";
    return false;
  }
  if (!vyx->host.empty()) {
    error = "Server management is not supported in this build.";
    return false;
  }
  return true;
}

bool VavoConfig::ReadFile(const std::string& path, std::string* text) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    error = FormatString("Error while opening config file %s", path.c_str());
    return false;
  }
  std::optional<ByteVector> bytes = ReadWholeDescriptor(fd.Get(), std::numeric_limits<uint32_t>::max());
  if (!bytes) {
    error = FormatString("Error while reading config file %s", path.c_str());
    return false;
  }
  text->assign(bytes->begin(), bytes->end());
  return true;
}

// Only the first storage path set counts: a storage folder given on the
// command line or by an earlier file stays.
bool VavoConfig::CheckStoragePath() {
  if (!GetStoragePath().empty()) return true;
  if (!IsExistingDirectory(storage_path)) return false;
  // "/" itself keeps its slash.
  if (storage_path.size() > 1 && storage_path.back() == '/') storage_path.pop_back();
  SetStoragePath(storage_path);
  return true;
}

std::string VavoConfig::DefaultFilePath() {
  return FormatString("%s/%s", GetConfiguredStoragePath().c_str(), kConfigFileName);
}

bool VavoConfig::LoadDefaultFile() {
  std::string path = DefaultFilePath();
  if (!PathExists(path)) return true;
  file_settings = std::make_shared<TransferSettings>(root_settings);
  AdvancedSettings::Instance().Clear();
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
