#include "entries/base_allocator.h"

#include <cstring>

namespace zuza {

void* TreeAlloc(BaseAllocator* allocator, uint64_t size) {
  return allocator ? allocator->Alloc(size) : ::operator new(size);
}

void TreeFree(BaseAllocator* allocator, void* memory) {
  if (allocator) {
    allocator->Free(memory);
  } else {
    ::operator delete(memory);
  }
}

char* TreeCopyText(BaseAllocator* allocator, std::string_view text) {
  auto* copy = static_cast<char*>(TreeAlloc(allocator, text.size() + 1));
  memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace zuza
