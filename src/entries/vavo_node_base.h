#pragma once
// VavoNodeBase: one node of a VavoTree, named by one path component and
// holding one payload T (none on the root). A node owns its names, its
// payload and its children, all in the tree's allocator (the heap without
// one); the parent pointer is a back reference. Nodes are made and destroyed
// only by their tree, so a subtree dies with its node.
//
// _d_iterator walks a subtree depth first, children in name order, skipping
// the subtrees of nodes whose payload a filter rejects.
//
// Threads: none inside; the tree's owner serialises every call.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entries/base_allocator.h"
#include "entries/vavo_node_array.h"
#include "files/file_names.h"

namespace zuza {

template <typename T>
class VavoTree;

template <typename T>
class VavoNodeBase {
 public:
  // Accepts or rejects a node by its payload (null on the root).
  using Filter = std::function<bool(const T*)>;
  class _d_iterator;

  VavoNodeBase(BaseAllocator* allocator, VavoNodeBase* parent, std::string_view name)
      : parent_(parent), children_(allocator), name_(TreeCopyText(allocator, name)) {}
  virtual ~VavoNodeBase() { ReleaseContents(); }
  VavoNodeBase(const VavoNodeBase&) = delete;
  VavoNodeBase& operator=(const VavoNodeBase&) = delete;

  // The spelling of the name on disk when it differs from the name; an empty
  // text is kept as such.
  virtual void SetNameOnDisk(std::string_view name_on_disk) {
    TreeFree(GetAllocator(), name_on_disk_);
    name_on_disk_ = TreeCopyText(GetAllocator(), name_on_disk);
  }

  // Back to "the name on disk is the name".
  void ResetNameOnDisk() {
    TreeFree(GetAllocator(), name_on_disk_);
    name_on_disk_ = nullptr;
  }

  VavoNodeBase* GetParent() const { return parent_; }
  const char* GetName() const { return name_; }
  // Null when the name on disk is the name.
  const char* GetNameOnDisk() const { return name_on_disk_; }
  const char* GetNameOnDiskOrName() const { return name_on_disk_ ? name_on_disk_ : name_; }
  T* GetData() const { return data_; }
  // The node owns data from here on; the old payload, returned, is the
  // caller's again. Payloads live in the tree's allocator.
  T* SetData(T* data) {
    T* old = data_;
    data_ = data;
    return old;
  }
  const VavoNodeArray<T>& GetChildren() const { return children_; }
  VavoNodeBase* FindChild(std::string_view name) const { return children_.FindNode(name); }
  BaseAllocator* GetAllocator() const { return children_.GetAllocator(); }

  // The names from below the root down to this node joined by separator;
  // empty for the root, whose name is never part of it.
  std::string GetPath(char separator) const {
    std::vector<const VavoNodeBase*> chain;
    for (const VavoNodeBase* node = this; node->parent_; node = node->parent_) chain.push_back(node);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if (it != chain.rbegin()) path += separator;
      path += (*it)->name_;
    }
    return path;
  }

  // The path on disk: the root's spelling (the folder's root path), then each
  // node's spelling on disk, joined with CombinePath.
  std::string GetNameOnDiskPath() const {
    if (!parent_) return GetNameOnDiskOrName();
    return CombinePath(parent_->GetNameOnDiskPath(), GetNameOnDiskOrName());
  }

 protected:
  friend class VavoTree<T>;

  // Gives back the names, destroys the payload and every child. Derived
  // nodes call it from their own destructor, while their part is alive for
  // the children's destructors to see; it then does nothing here.
  void ReleaseContents() {
    BaseAllocator* allocator = GetAllocator();
    TreeFree(allocator, name_);
    TreeFree(allocator, name_on_disk_);
    name_ = nullptr;
    name_on_disk_ = nullptr;
    TreeDelete(allocator, data_);
    data_ = nullptr;
    children_.DeleteAll();
  }

  VavoNodeArray<T>& MutableChildren() { return children_; }
  // Only for a node without siblings (the root): others are ordered by name.
  void ReplaceName(std::string_view name) {
    TreeFree(GetAllocator(), name_);
    name_ = TreeCopyText(GetAllocator(), name);
  }

 private:
  VavoNodeBase* parent_;
  VavoNodeArray<T> children_;
  char* name_;
  char* name_on_disk_ = nullptr;
  T* data_ = nullptr;
};

// Pre-order over the subtree of a start node. Started on a root, the root
// itself is not visited; started on any other node, that node comes first,
// and the walk ends after its subtree, never reaching its siblings or theirs.
// The first position is never offered to the filter; every later node is, and
// a rejected one is skipped with its subtree. A node whose payload the filter
// rejects is not entered either.
template <typename T>
class VavoNodeBase<T>::_d_iterator {
 public:
  using Node = VavoNodeBase<T>;

  // A null start is a walk at its end.
  explicit _d_iterator(Node* start, Filter filter = {}) : start_(start), filter_(std::move(filter)) {
    if (!start) return;
    if (!start->parent_) {
      if (start->children_.IsEmpty()) return;
      stack_.push_back(0);
      current_ = start->children_[0];
      index_ = 0;
    } else {
      current_ = start;
      // A start its parent does not list (taken out of the tree) gets a
      // position past the last child, so the walk never moves on to one of
      // them; it yields the start's own subtree only.
      const std::optional<uint32_t> at = start->parent_->children_.Find(start->name_);
      index_ = at ? *at : start->parent_->children_.GetCount();
    }
  }

  Node* Get() const { return current_; }
  bool AtEnd() const { return current_ == nullptr; }

  _d_iterator& operator++() {
    Node* node = current_;
    bool enter = true;
    for (;;) {
      Node* next = Step(node, enter);
      if (!next || Accepts(next)) {
        current_ = next;
        return *this;
      }
      node = next;
      enter = false;
    }
  }

 private:
  bool Accepts(const Node* node) const { return !filter_ || filter_(node->data_); }

  // The node after node in pre-order, given whether node may be entered;
  // null at the end of the walk.
  Node* Step(Node* node, bool enter) {
    if (enter && !node->children_.IsEmpty() && Accepts(node)) {
      stack_.push_back(index_);
      index_ = 0;
      return node->children_[0];
    }
    if (node == start_) return nullptr;
    if (index_ + 1 < node->parent_->children_.GetCount()) return node->parent_->children_[++index_];
    for (;;) {
      const uint32_t popped = stack_.back();
      stack_.pop_back();
      Node* parent = node->parent_;
      if (stack_.empty() || !parent->parent_) return nullptr;
      if (popped + 1 < parent->parent_->children_.GetCount()) {
        index_ = popped + 1;
        return parent->parent_->children_[index_];
      }
      node = parent;
    }
  }

  Node* current_ = nullptr;
  Node* start_;
  uint32_t index_ = 0;          // of current_ among its parent's children
  std::deque<uint32_t> stack_;  // the index of each level entered
  Filter filter_;
};

}  // namespace zuza
