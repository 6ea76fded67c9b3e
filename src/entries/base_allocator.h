#pragma once
// BaseAllocator: where the objects of a tree (nodes, their names, their
// payloads) take their memory. The generic tree code also runs without one;
// the Tree* helpers below then use the plain heap, so every object of a tree
// is made and destroyed the same way whichever memory it lives in.
//
// Threads: an allocator is used by the one thread that works on its tree at a
// time; it takes no locks.

#include <cstdint>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zuza {

class BaseAllocator {
 public:
  virtual ~BaseAllocator() = default;
  // Memory for size bytes, aligned to kTreeObjectAlignment; never null.
  virtual void* Alloc(uint64_t size) = 0;
  // Moves the allocation to one of the new size, keeping the leading bytes;
  // size 0 frees it and answers null, a null pointer allocates.
  virtual void* Realloc(void* p, uint64_t size) = 0;
  // Gives the memory back; null is ignored.
  virtual void Free(void* p) = 0;
};

// Pool memory lies 8 bytes past a 32-byte boundary: nothing needing wider
// alignment may live in a tree.
inline constexpr size_t kTreeObjectAlignment = 8;

// Memory from allocator, or from the heap when it is null; TreeFree takes it
// back through the same allocator.
void* TreeAlloc(BaseAllocator* allocator, uint64_t size);
void TreeFree(BaseAllocator* allocator, void* memory);
// A NUL-terminated copy of text in memory from TreeAlloc.
char* TreeCopyText(BaseAllocator* allocator, std::string_view text);

template <typename T, typename... Args>
T* TreeNew(BaseAllocator* allocator, Args&&... args) {
  static_assert(alignof(T) <= kTreeObjectAlignment);
  return ::new (TreeAlloc(allocator, sizeof(T))) T(std::forward<Args>(args)...);
}

// Destroys an object made by TreeNew with the same allocator; null is ignored.
template <typename T>
void TreeDelete(BaseAllocator* allocator, T* object) {
  if (!object) return;
  void* memory = object;
  if constexpr (std::is_polymorphic_v<T>) memory = dynamic_cast<void*>(object);
  object->~T();
  TreeFree(allocator, memory);
}

}  // namespace zuza
