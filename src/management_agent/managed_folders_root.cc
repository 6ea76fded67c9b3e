#include "management_agent/managed_folders_root.h"

#include <mutex>
#include <optional>

#include "platform/path_macros.h"

namespace zuza {

namespace {

std::mutex g_root_mutex;
std::optional<std::string> g_root;

}  // namespace

std::string GetManagedFoldersRoot() {
  std::lock_guard<std::mutex> lock(g_root_mutex);
  if (!g_root) g_root = GetFoldersStoragePath();
  return g_root->empty() ? std::string("%DOWNLOADS%") : *g_root;
}

std::string GetExpandedManagedFoldersRoot() { return ExpandPathMacros(GetManagedFoldersRoot(), {}); }

void ResetManagedFoldersRootForTesting() {
  std::lock_guard<std::mutex> lock(g_root_mutex);
  g_root.reset();
}

}  // namespace zuza
