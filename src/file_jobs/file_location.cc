#include "file_jobs/file_location.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/placeholder_names.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

namespace {

PathVector RelativePathVector(const FilesControllerAccess& controller, const std::string& path) {
  return PathVector(controller.GetRelativePath(path), controller.GetPathSeparator());
}

// The child of parent that the name stands for; see Resolve.
VavoFileEntry* FindChildEntry(const VavoNode& parent, const std::string& name,
                              bool tree_keeps_names_on_disk) {
  const VavoNodeArray<VavoFileEntry>& children = parent.GetChildren();
  if (const VavoNode* exact = parent.FindChild(name)) {
    const char* on_disk = exact->GetNameOnDisk();
    VavoFileEntry* found = exact->GetData();
    if (!on_disk || name == on_disk || (found && found->HasAbsoluteDiskPath())) return found;
  }
  if (!tree_keeps_names_on_disk) return nullptr;
  for (const auto* child : children) {
    if (name == child->GetNameOnDiskOrName()) return child->GetData();
  }
  return nullptr;
}

}  // namespace

FileLocation::FileLocation(std::string path_on_disk, const FilesControllerAccess& controller)
    : path(std::move(path_on_disk)), pathVector(RelativePathVector(controller, path)) {
  Resolve(controller, true);
}

FileLocation FileLocation::FileLocationFromInfo(const VavoFileInfo& info,
                                                const FilesControllerAccess& controller) {
  FileLocation location(info.GetPath(), controller);
  location.fileInfo = info;
  return location;
}

FileLocation FileLocation::FileLocationFromInfoAndPath(const VavoFileInfo& info,
                                                       std::string_view relative_path,
                                                       const FilesControllerAccess& controller,
                                                       bool matchNamesOnDisk) {
  FileLocation location;
  location.path = info.GetPath();
  location.pathVector = PathVector(relative_path, controller.GetPathSeparator());
  location.fileInfo = info;
  location.Resolve(controller, matchNamesOnDisk);
  return location;
}

FileLocation FileLocation::FileLocationFromEntry(VavoFileEntry* entry,
                                                 const FilesControllerAccess& controller) {
  FileLocation location;
  if (!entry) return location;
  location.path = entry->GetPathOnDisk();
  location.pathVector = RelativePathVector(controller, location.path);
  location.entry = entry;
  location.parentEntry = entry->GetParent();
  return location;
}

FileLocation FileLocation::FileLocationFromEntryAndInfo(const VavoFileInfo& info, VavoFileEntry* entry,
                                                        const FilesControllerAccess& controller) {
  FileLocation location = FileLocationFromEntry(entry, controller);
  location.fileInfo = info;
  return location;
}

void FileLocation::Resolve(const FilesControllerAccess& controller, bool matchNamesOnDisk) {
  entry = nullptr;
  parentEntry = nullptr;
  const std::vector<std::string>& components = pathVector.tokens;
  if (components.empty()) return;
  const VavoFileEntryTree& tree = controller.GetTree();
  const VavoNode* folder = tree.GetRoot();
  if (components.size() > 1) {
    PathVector folder_path = pathVector;
    folder_path.tokens.pop_back();
    parentEntry = matchNamesOnDisk ? controller.GetNodeEntry(folder_path)
                                   : controller.FindEntryByComponents(folder_path);
    if (!parentEntry) return;
    folder = parentEntry->node;
    if (!folder) return;
  }
  // In a folder that keeps placeholder files, a name with the placeholder
  // suffix stands for the entry without it.
  const std::shared_ptr<FilesControllerStrategy>& strategy = controller.GetStrategy();
  if (strategy && strategy->UsesPlaceholders() && HasPlaceholderSuffix(pathVector.tokens.back()))
    pathVector.tokens.back() = StripPlaceholderSuffix(pathVector.tokens.back());
  entry = FindChildEntry(*folder, components.back(), tree.HasNamesOnDisk());
}

void FileLocation::LoadFileInfo(uint32_t flags) {
  fileInfo = GetVavoFileInfo(path, flags);
}

}  // namespace zuza
