#include "entry_errors/files_tree.h"

#include <utility>

#include "base/log.h"
#include "codec/benc_list.h"
#include "entries/vavo_node.h"

namespace zuza {

namespace {

// Erases the name and marks what held it as changed; false when it was not
// there.
template <typename Names>
bool EraseAndMark(Names& names, std::string_view name, bool& dirty) {
  auto found = names.find(name);
  if (found == names.end()) return false;
  names.erase(found);
  dirty = true;
  return true;
}

}  // namespace

std::shared_ptr<FilesTree> FilesTree::GetOrCreateChild(std::string_view name) {
  auto found = children_.find(name);
  if (found != children_.end()) return found->second;
  folders_dirty_ = true;
  return children_.emplace(std::string(name), std::make_shared<FilesTree>()).first->second;
}

std::shared_ptr<FilesTree> FilesTree::FindChild(std::string_view name) const {
  auto found = children_.find(name);
  return found == children_.end() ? nullptr : found->second;
}

bool FilesTree::AddFileName(std::string_view name) {
  if (!files_.emplace(name).second) return false;
  files_dirty_ = true;
  return true;
}

bool FilesTree::EraseFileName(std::string_view name) {
  return EraseAndMark(files_, name, files_dirty_);
}

bool FilesTree::EraseChild(std::string_view name) {
  return EraseAndMark(children_, name, folders_dirty_);
}

uint64_t FilesTree::Finalize() {
  total_ = 0;
  if (folders_dirty_) {
    folder_names_.clear();
    for (auto child = children_.cbegin(); child != children_.cend(); ++child) folder_names_.push_back(child);
  }
  for (auto& [name, child] : children_) total_ += child->Finalize();
  folders_dirty_ = false;
  if (files_dirty_) {
    file_names_.clear();
    for (auto file = files_.cbegin(); file != files_.cend(); ++file) file_names_.push_back(file);
    files_dirty_ = false;
  }
  total_ += files_.size();
  return total_;
}

void FilesTree::List(BencodedDict* dict, bool recursive, uint64_t start, uint64_t count) const {
  // The vectors of a dirty node may point at erased names.
  if (!LOG_ASSERT(!folders_dirty_ && !files_dirty_)) return;
  BencodedList* folders = dict->AddList("folders");
  uint64_t added = 0;
  for (uint64_t i = start; i < folder_names_.size() && (count == 0 || added < count); ++i) {
    const auto& [name, child] = *folder_names_[i];
    if (recursive) {
      BencodedDict* folder = folders->AddDict();
      folder->SetText("name", name);
      child->List(folder->AddDict("tree"), true, 0, 0);
    } else {
      folders->AppendText(name.c_str());
      ++added;
    }
  }
  start = start >= folder_names_.size() && start != 0 ? start - folder_names_.size() : 0;
  if (count != 0 && added == count) return;
  BencodedList* files = dict->AddList("files");
  for (uint64_t i = start; i < file_names_.size() && (count == 0 || added < count); ++i, ++added) {
    files->AppendText(file_names_[i]->c_str());
  }
}

void FilesTree::FromDict(const BencodedDict& dict) {
  // A filled node takes the saved form in all the same.
  LOG_ASSERT(children_.empty() && files_.empty());
  if (const BencodedList* folders = dict.GetListConst("folders")) {
    for (size_t i = 0; i < folders->Size(); ++i) {
      const BencodedDict* folder = folders->GetDictConst(i);
      if (!folder) continue;
      std::string name = folder->GetString("name");
      const BencodedDict* tree = folder->GetDictConst("tree");
      if (!name.empty() && tree) GetOrCreateChild(name)->FromDict(*tree);
    }
  }
  if (const BencodedList* files = dict.GetListConst("files")) {
    for (size_t i = 0; i < files->Size(); ++i) {
      std::string name = files->GetString(i);
      if (!name.empty()) AddFileName(name);
    }
  }
}

void FilesTree::Merge(const FilesTree& other) {
  for (const auto& [name, theirs] : other.children_) {
    auto mine = children_.find(name);
    if (mine != children_.end()) {
      mine->second->Merge(*theirs);
    } else {
      children_.emplace(name, theirs);
      folders_dirty_ = true;
    }
  }
  files_.insert(other.files_.begin(), other.files_.end());
  files_dirty_ = true;
  Finalize();
}

std::shared_ptr<FilesTree> FilesTree::WrapChild(std::string_view name, std::shared_ptr<FilesTree> child) {
  auto tree = std::make_shared<FilesTree>();
  tree->children_.emplace(std::string(name), std::move(child));
  tree->folders_dirty_ = true;
  tree->Finalize();
  return tree;
}

std::shared_ptr<FilesTree> FilesTree::RemovePath(std::span<const std::string> path) {
  if (path.empty()) return nullptr;
  const std::string& first = path.front();
  if (path.size() == 1) {
    if (EraseFileName(first)) {
      auto tree = std::make_shared<FilesTree>();
      tree->AddFileName(first);
      tree->Finalize();
      Finalize();
      return tree;
    }
    auto found = children_.find(first);
    if (!LOG_ASSERT(found != children_.end())) return nullptr;
    std::shared_ptr<FilesTree> child = std::move(found->second);
    children_.erase(found);
    folders_dirty_ = true;
    Finalize();
    return WrapChild(first, std::move(child));
  }
  std::shared_ptr<FilesTree> child = FindChild(first);
  if (!child) return nullptr;
  std::shared_ptr<FilesTree> detached = child->RemovePath(path.subspan(1));
  if (!detached || detached->total_ == 0) return nullptr;
  if (child->total_ == 0) EraseChild(first);
  Finalize();
  return WrapChild(first, std::move(detached));
}

void FilesTree::AddNode(VavoNode& node) {
  if (!LOG_ASSERT(node.GetParent())) return;
  // The node comes last; a node right below the root is a file of this node.
  std::vector<VavoNode*> chain;
  node.CollectAncestors(&chain);
  std::shared_ptr<FilesTree> level;
  FilesTree* tree = this;
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    level = tree->GetOrCreateChild(chain[i]->GetName());
    tree = level.get();
  }
  tree->AddFileName(node.GetName());
}

bool FilesTree::RemoveNode(VavoNode& node) {
  if (!LOG_ASSERT(node.GetParent())) return false;
  std::vector<VavoNode*> chain;
  node.CollectAncestors(&chain);
  return RemoveBelow(std::span<VavoNode* const>(chain).first(chain.size() - 1), node.GetName());
}

bool FilesTree::RemoveBelow(std::span<VavoNode* const> ancestors, std::string_view name) {
  if (ancestors.empty()) return EraseFileName(name);
  auto found = children_.find(std::string_view(ancestors.front()->GetName()));
  if (found == children_.end()) return false;
  FilesTree& child = *found->second;
  const bool erased = child.RemoveBelow(ancestors.subspan(1), name);
  if (child.children_.empty() && child.files_.empty()) {
    children_.erase(found);
    folders_dirty_ = true;
  }
  return erased;
}

bool FilesTree::ContainsNode(VavoNode& node) const {
  if (!LOG_ASSERT(node.GetParent())) return false;
  std::vector<VavoNode*> chain;
  node.CollectAncestors(&chain);
  const FilesTree* tree = this;
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    auto found = tree->children_.find(std::string_view(chain[i]->GetName()));
    if (found == tree->children_.end()) return false;
    tree = found->second.get();
  }
  return tree->files_.contains(std::string_view(node.GetName()));
}

std::string FilesTree::FirstFileName() const {
  if (!files_.empty()) return *files_.begin();
  for (const auto& [name, child] : children_) {
    std::string found = child->FirstFileName();
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace zuza
