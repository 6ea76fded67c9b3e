#include "file_jobs/cleanup_vavo_folder_job.h"

#include <utility>

#include "base/log.h"
#include "base/placeholder_names.h"
#include "file_jobs/files_controller_access.h"
#include "files/directory_iterator.h"
#include "files/open_vavo_handle.h"
#include "files/vavo_file_info.h"
#include "files/vavo_handle.h"
#include "identity/folder_key.h"

namespace zuza {

const StringSerializable* CleanupVavoFolderJob::GetLogKey() const {
  if (folder_key) return folder_key.get();
  return &FolderKey::LogStub::Instance();
}

std::vector<VavoFileInfo> CleanupVavoFolderJob::ListItems(const std::string& path) {
  std::vector<VavoFileInfo> items;
  for (DirectoryIterator it(path); !it.AtEnd(); it.Next()) {
    if (it->GetError() != 0) break;
    VavoFileInfo info = GetVavoFileInfoFromEnum(path, *it);
    if (info.GetError() == 0) items.push_back(std::move(info));
  }
  return items;
}

std::string_view CleanupVavoFolderJob::LastComponent(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

CleanupVavoFolderJob::CleanupVavoFolderJob(const FilesControllerAccess& controller)
    : root_path(controller.GetRootPath()),
      prefs_folder_name(controller.GetPrefsFolderName()),
      folder_key(controller.GetFolderKey()) {}

bool CleanupVavoFolderJob::Run() {
  LogLine("CLEANUP_JOB[%O]: Cleanup for folder \"%s\"", GetLogKey(), root_path.c_str());
  CleanDirectory(root_path, true);
  CleanPrefsFolder();
  return true;
}

void CleanupVavoFolderJob::CleanDirectory(const std::string& path, bool top) {
  for (const VavoFileInfo& info : ListItems(path)) {
    if (top && LastComponent(info.GetPath()) == prefs_folder_name) continue;
    bool placeholder = false;
    for (const std::string& extension : GetPlaceholderExtensions()) {
      if (IsFileWithExtension(info, extension)) {
        DeleteItem(info);
        placeholder = true;
        break;
      }
    }
    if (!placeholder && info.IsDirectory()) CleanDirectory(info.GetPath(), false);
  }
}

void CleanupVavoFolderJob::CleanPrefsFolder() {
  // The archive, the ignore list and the status texts are the user's.
  static constexpr std::string_view kKeptExtension = ".txt";
  // Without a name the listing would be the folder itself.
  if (root_path.empty() || prefs_folder_name.empty()) return;
  for (const VavoFileInfo& info : ListItems(root_path + "/" + prefs_folder_name)) {
    const std::string_view name = LastComponent(info.GetPath());
    if (name == "Archive" || name == "IgnoreList") continue;
    if (IsFileWithExtension(info, kKeptExtension)) continue;
    DeleteItem(info);
  }
}

bool CleanupVavoFolderJob::IsFileWithExtension(const VavoFileInfo& info, std::string_view extension) {
  if (info.GetError() != 0 || !info.IsFile()) return false;
  const std::string_view name = LastComponent(info.GetPath());
  const size_t dot = name.find_last_of('.');
  return dot != std::string_view::npos && name.substr(dot) == extension;
}

void CleanupVavoFolderJob::DeleteItem(const VavoFileInfo& info) {
  if (info.GetError() != 0 || !(info.IsFile() || info.IsDirectory() || info.IsSymlink())) return;
  if (std::shared_ptr<VavoHandle> handle = OpenVavoHandle(info)) handle->Delete(true, nullptr);
}

}  // namespace zuza
