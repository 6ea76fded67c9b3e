#pragma once
// CleanupVavoFolderJob: leaves a selective-sync folder's directory with real
// files only once the folder stops using it. It deletes every placeholder
// file of the tree and empties the prefs folder except the archive, the
// ignore list and text files.
//
// Threads: built on the core thread, run on a disk worker of the folder's
// drive outside the controller's job queue; it holds copies of what it needs
// and no reference to the controller, which may be gone while it runs.
// Symbolic links are never followed: a link in the tree stays (whatever its
// name), a link in the prefs folder is removed itself, never its target.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/worker_job.h"

namespace zuza {

class FolderKey;
class StringSerializable;
class VavoFileInfo;
class FilesControllerAccess;

class CleanupVavoFolderJob : public Worker::Job {
 public:
  explicit CleanupVavoFolderJob(const FilesControllerAccess& controller);

  bool Run() override;
  void Complete() override {}

  // Deletes the placeholder files below the path; with top, the prefs
  // folder directly below it is left alone.
  virtual void CleanDirectory(const std::string& path, bool top);
  virtual void CleanPrefsFolder();

  // A regular file whose last component's text after its last dot, with
  // that dot, equals the extension.
  static bool IsFileWithExtension(const VavoFileInfo& info, std::string_view extension);
  // Deletes what the information names, a directory with its content;
  // failures are ignored.
  static void DeleteItem(const VavoFileInfo& info);

 protected:
  // What "%O" prints for the job: its folder key.
  const StringSerializable* GetLogKey() const;
  // The items of the directory that could be listed and read; links are
  // described, not followed.
  static std::vector<VavoFileInfo> ListItems(const std::string& path);
  // The text after the path's last slash.
  static std::string_view LastComponent(std::string_view path);

  const std::string root_path;
  const std::string prefs_folder_name;
  const std::shared_ptr<FolderKey> folder_key;
};

}  // namespace zuza
