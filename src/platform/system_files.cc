#include "platform/system_files.h"

#include <mutex>

namespace zuza {

namespace {

std::mutex g_mutex;
std::string g_root;

}  // namespace

void SetSystemFilesRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_root = root;
}

std::string SystemFilePath(const char* path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_root + path;
}

}  // namespace zuza
