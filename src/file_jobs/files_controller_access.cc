#include "file_jobs/files_controller_access.h"

#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "base/path_text.h"

namespace zuza {

FilesControllerAccess::~FilesControllerAccess() = default;

std::string FilesControllerAccess::JoinPath(std::string_view a, std::string_view b) {
  return JoinPathComponents({std::string(a), std::string(b)}, '/');
}

VavoNode* FilesControllerAccess::FindNode(const VavoFileEntryTree& tree, const PathVector& path) {
  VavoNode* node = tree.GetRoot();
  for (const std::string& name : path.tokens) {
    if (!node) return nullptr;
    node = node->FindChild(name);
  }
  return node;
}

}  // namespace zuza
