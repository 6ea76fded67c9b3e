#pragma once
// VavoTree: a tree of named nodes holding payloads of type T, mirroring a
// folder hierarchy: one node per path component, children sorted by name.
// The tree owns its root, through it every node, and its allocator (the plain
// heap serves a tree without one). Trees with more to keep per node derive
// from it and make their own nodes (NewNode).
//
// Threads: a tree takes no locks; one thread at a time uses it and all its
// nodes, and the owner serialises access.

#include <memory>
#include <string_view>

#include "entries/base_allocator.h"
#include "entries/vavo_node_base.h"

namespace zuza {

template <typename T>
class VavoTree {
 public:
  using Node = VavoNodeBase<T>;

  // separator joins node names into path text.
  explicit VavoTree(char separator, std::unique_ptr<BaseAllocator> allocator = nullptr)
      : separator_(separator), allocator_(std::move(allocator)) {}
  // Every node, then the allocator.
  virtual ~VavoTree() { TreeDelete(allocator_.get(), root_); }
  VavoTree(const VavoTree&) = delete;
  VavoTree& operator=(const VavoTree&) = delete;

  // Destroys node with its subtree and payloads; the root leaves the tree
  // without one.
  virtual void DeleteNode(Node* node) {
    if (node == root_) {
      TreeDelete(allocator_.get(), root_);
      root_ = nullptr;
      return;
    }
    VavoNodeArray<T>& siblings = node->parent_->MutableChildren();
    siblings.Delete(*siblings.Find(node->GetName()));
  }

  // A payload-less root named name; a tree has one.
  virtual void CreateRoot(std::string_view name) { root_ = NewNode(nullptr, name); }

  // parent's child named name, made when there is none.
  Node* AddChild(Node* parent, std::string_view name) {
    if (Node* child = parent->FindChild(name)) return child;
    Node* child = NewNode(parent, name);
    parent->MutableChildren().Insert(child);
    return child;
  }

  Node* GetRoot() const { return root_; }
  char GetSeparator() const { return separator_; }
  BaseAllocator* GetAllocator() const { return allocator_.get(); }
  // Whether any node of the tree was given a name on disk; never cleared.
  bool HasNamesOnDisk() const { return has_names_on_disk_; }
  void SetHasNamesOnDisk() { has_names_on_disk_ = true; }

 protected:
  // A node of the tree's own kind, not yet among parent's children.
  virtual Node* NewNode(Node* parent, std::string_view name) {
    return TreeNew<Node>(allocator_.get(), allocator_.get(), parent, name);
  }
  static void ReplaceName(Node* node, std::string_view name) { node->ReplaceName(name); }

  Node* root_ = nullptr;

 private:
  bool has_names_on_disk_ = false;
  const char separator_;
  std::unique_ptr<BaseAllocator> allocator_;
};

}  // namespace zuza
