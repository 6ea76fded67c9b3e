#include "files_controller/vavo_files_controller.h"

#include <string>
#include <utility>

#include "entries/vavo_node.h"
#include "files/token_vector.h"
#include "platform/util_posix.h"

namespace zuza {

VavoFilesController::VavoFilesController(std::shared_ptr<TransferSettings> settings,
                                         const HashProvider& hash_provider, std::string_view root_path,
                                         char separator)
    : settings_(std::move(settings)), tree_(hash_provider, separator) {
  tree_.CreateRoot(root_path);
}

VavoFileEntry* VavoFilesController::FindEntry(std::string_view path) const {
  VavoNode* node = tree_.GetRoot();
  for (const std::string& name : TokenVector(path, separator()).tokens) {
    node = node->FindChild(name);
    if (!node) return nullptr;
  }
  return node->GetData();
}

namespace {

// The child named so, else the child kept on disk under that name.
VavoNode* FindChildByNameOrDiskName(const VavoNode& parent, std::string_view name) {
  if (VavoNode* child = parent.FindChild(name)) return child;
  for (auto* child : parent.GetChildren()) {
    const char* on_disk = child->GetNameOnDisk();
    if (on_disk && name == on_disk) return static_cast<VavoNode*>(child);
  }
  return nullptr;
}

}  // namespace

VavoFileEntry* VavoFilesController::LookupEntry(std::string_view path) const {
  VavoNode* node = tree_.GetRoot();
  for (const std::string& name : TokenVector(NormalizeUnicodeString(path, /*compose=*/true), separator()).tokens) {
    node = FindChildByNameOrDiskName(*node, name);
    if (!node) return nullptr;
  }
  return node->GetData();
}

}  // namespace zuza
