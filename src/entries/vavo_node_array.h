#pragma once
// VavoNodeArray: the children of one tree node, kept sorted by name
// (CompareNodeName) with no two of one name. The array owns its children: they
// live in the tree's allocator (the heap without one) and die with the array
// or through Delete. The slot storage itself always comes from the heap and
// grows 16 slots at a time; it never shrinks.
//
// Threads: none inside; the tree's owner serialises every call.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "base/log.h"
#include "entries/base_allocator.h"
#include "entries/node_name.h"

namespace zuza {

template <typename T>
class VavoNodeBase;

template <typename T>
class VavoNodeArray {
 public:
  using Node = VavoNodeBase<T>;
  static constexpr uint32_t kGrowth = 16;

  explicit VavoNodeArray(BaseAllocator* allocator) : allocator_(allocator) {}
  ~VavoNodeArray() { DeleteAll(); }
  VavoNodeArray(const VavoNodeArray&) = delete;
  VavoNodeArray& operator=(const VavoNodeArray&) = delete;

  uint32_t GetCount() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  // In slots of storage.
  uint32_t GetCapacity() const { return capacity_; }
  BaseAllocator* GetAllocator() const { return allocator_; }
  Node* operator[](uint32_t index) const { return items_[index]; }
  Node* const* begin() const { return items_.get(); }
  Node* const* end() const { return items_.get() + count_; }

  // The position of the first child whose name is not less than name.
  uint32_t LowerBound(std::string_view name) const {
    uint32_t lo = 0;
    uint32_t hi = count_;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (CompareNodeName(items_[mid]->GetName(), name) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  // The position of the child named name.
  std::optional<uint32_t> Find(std::string_view name) const {
    // Names outside the children's range are common (a new item) and need
    // no search.
    if (count_ == 0 || CompareNodeName(items_[0]->GetName(), name) > 0 ||
        CompareNodeName(items_[count_ - 1]->GetName(), name) < 0) {
      return std::nullopt;
    }
    const uint32_t at = LowerBound(name);
    if (CompareNodeName(items_[at]->GetName(), name) != 0) return std::nullopt;
    return at;
  }

  Node* FindNode(std::string_view name) const {
    const std::optional<uint32_t> at = Find(name);
    return at ? items_[*at] : nullptr;
  }

  // Takes child into its place by name. A name already present is reported
  // and refused (false): the array is unchanged and child stays the caller's.
  bool Insert(Node* child) {
    const std::string_view name = child->GetName();
    const uint32_t at = LowerBound(name);
    if (!LOG_ASSERT(at == count_ || CompareNodeName(items_[at]->GetName(), name) != 0)) return false;
    if (count_ == capacity_) {
      std::unique_ptr<Node*[]> grown(new (std::nothrow) Node*[capacity_ + kGrowth]);
      if (!grown) FatalAssert(__FILE__, __LINE__);
      std::copy(begin(), end(), grown.get());
      items_ = std::move(grown);
      capacity_ += kGrowth;
    }
    std::copy_backward(items_.get() + at, items_.get() + count_, items_.get() + count_ + 1);
    items_[at] = child;
    ++count_;
    return true;
  }

  // Takes the child at index out and destroys it with its subtree.
  void Delete(uint32_t index) {
    Node* child = items_[index];
    std::copy(items_.get() + index + 1, items_.get() + count_, items_.get() + index);
    --count_;
    TreeDelete(allocator_, child);
  }

  // Destroys every child, in name order.
  void DeleteAll() {
    for (uint32_t i = 0; i < count_; ++i) TreeDelete(allocator_, items_[i]);
    count_ = 0;
  }

 private:
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  std::unique_ptr<Node*[]> items_;
  BaseAllocator* allocator_;  // the tree's; not owned, may be null
};

}  // namespace zuza
