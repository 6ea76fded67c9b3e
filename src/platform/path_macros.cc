#include "platform/path_macros.h"

#include <mutex>

#include "base/cloud_path.h"
#include "base/string_replace.h"
#include "platform/linux_vavo_platform_api.h"

namespace zuza {

namespace {

constexpr int kMaxExpansionPasses = 16;

std::mutex g_folders_storage_lock;
std::string g_folders_storage_path;

// Taken once: later changes of HOME show only in "%USERPROFILE%".
struct FirstCallMacros {
  std::string home = VavoPlatformAPI::GetHomePath();
  std::string downloads = VavoPlatformAPI::GetDefaultFoldersPath();
};

}  // namespace

PathMacros GetPathMacros(const PathMacros& extra) {
  static const FirstCallMacros first_call;
  PathMacros macros;
  macros["%HOME%"] = first_call.home;
  macros["%DOWNLOADS%"] = first_call.downloads;
  macros["%FOLDERS_STORAGE%"] = GetFoldersStoragePath();
  for (const auto& [name, value] : extra) macros[name] = value;
  macros["%USERPROFILE%"] = VavoPlatformAPI::GetHomePath();
  return macros;
}

std::string ExpandPathMacros(const std::string& text, const PathMacros& extra) {
  std::string expanded = text;
  PathMacros macros = GetPathMacros(extra);
  bool replaced = true;
  for (int pass = 0; pass < kMaxExpansionPasses && replaced; ++pass) {
    replaced = false;
    for (const auto& [name, value] : macros) {
      if (name == "/" && IsCloudPath(expanded.c_str())) continue;
      if (ReplaceFirst(&expanded, 0, name, value)) replaced = true;
    }
  }
  return expanded;
}

std::vector<std::string> FindEmptyPathMacros(const std::string& text, const PathMacros& extra) {
  std::vector<std::string> names;
  for (const auto& [name, value] : GetPathMacros(extra)) {
    // An empty name is never replaced, so it is never missing from a path.
    if (value.empty() && !name.empty() && text.find(name) != std::string::npos) names.push_back(name);
  }
  return names;
}

PathMacros GetUserProfileMacros() { return PathMacros{{"%USERPROFILE%", VavoPlatformAPI::GetHomePath()}}; }

std::string GetFoldersStoragePath() {
  std::lock_guard<std::mutex> hold(g_folders_storage_lock);
  return g_folders_storage_path;
}

void SetFoldersStoragePathValue(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_folders_storage_lock);
  g_folders_storage_path = path;
}

}  // namespace zuza
