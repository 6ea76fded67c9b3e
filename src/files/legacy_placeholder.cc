#include <cerrno>
#include <string>
#include <string_view>

#include "base/log.h"
#include "files/file_ops.h"
#include "files/vavo_file_info.h"

namespace zuza {

namespace {

constexpr std::string_view kLegacyExtension = "zks";
constexpr std::string_view kPlaceholderExtension = ".zelv";

}  // namespace

bool VavoFileInfo::UpgradeLegacyPlaceholder() {
  if (GetEntryType() != FileEntryType::kEmptyFile) return true;
  const std::string path = GetPath();
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return true;
  const std::string_view extension = std::string_view(path).substr(dot + 1);
  if (!extension.starts_with(kLegacyExtension) || extension.size() > kLegacyExtension.size() + 1) return true;
  const std::string target = path.substr(0, dot) + std::string(kPlaceholderExtension) +
                             std::string(extension.substr(kLegacyExtension.size()));
  if (!RenameNoReplace(path.c_str(), target.c_str())) {
    int error = errno;
    // A placeholder of the new family stands there already: the legacy one
    // is a leftover.
    bool replaced = false;
    if (IsRegularFile(target.c_str())) {
      replaced = DeleteFile(path.c_str());
      if (!replaced) error = errno;
    }
    if (!replaced) {
      LogLine("unable to change placeholder extension of file %s, error = %u", path.c_str(),
              static_cast<unsigned>(error));
      errno = error;
      return false;
    }
  }
  *this = GetVavoFileInfo(target, 1);
  return true;
}

}  // namespace zuza
