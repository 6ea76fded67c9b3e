#pragma once
// VavoFolderNotifyCallback: what the folder change notifier tells the folder
// scanner. Every call comes on the notifier's watcher thread, never under the
// notifier's lock, with full paths; the scanner decides what a change means.

#include <string>

namespace zuza {

class VavoFolderNotifyCallback {
 public:
  // Something at the path was created, modified, written and closed,
  // deleted, or moved in or out.
  virtual void OnNotifyFileChange(const std::string& path) = 0;
  // Permissions, times, owner or extended attributes of the path changed.
  virtual void OnNotifyAttrChange(const std::string& path) = 0;
  // What was at oldPath is now at newPath; newPath is empty when a subscribed
  // root itself was moved away.
  virtual void OnNotifyFileRename(const std::string& oldPath, const std::string& newPath) = 0;

 protected:
  ~VavoFolderNotifyCallback() = default;
};

}  // namespace zuza
