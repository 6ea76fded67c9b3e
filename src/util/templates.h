#pragma once
// Untyped growable arrays with malloc'd storage. Every operation takes the
// element size es, so one implementation serves every element type; elements
// must be trivially movable. No locking: each array has one owner at a time.
// Misuse is reported with LogAssertFailed and leaves the array unchanged.
// Operations that need storage give null when it cannot be allocated; the
// array then keeps its old storage and contents.

#include <cstddef>
#include <cstdint>
#include <string>

struct GrowArray {
  void* data = nullptr;
  uint64_t allocated = 0;  // elements the storage can hold
  int64_t count = 0;       // elements in use

  void* Reallocate(uint64_t n, size_t es);
  void* Reserve(uint64_t n, size_t es);
  void* AppendItems(const void* items, uint64_t n, size_t es);
  void* AppendSlots(uint64_t n, size_t es);
  void* AppendSlot(size_t es);
  void* InsertSlot(int64_t index, size_t es);
  void RemoveRange(int64_t index, int64_t n, size_t es);
  bool RemoveAtSwapLast(int64_t index, size_t es);
  void PopBack();
  int64_t FindIf(bool (*pred)(const void* key, const void* element), const void* key, size_t es) const;
  int64_t FindIfUnchecked(bool (*pred)(const void* key, const void* element), const void* key,
                          size_t es) const;
  void CopyFrom(const GrowArray& other, size_t es);
  void Swap(GrowArray& other);
  void Attach(void* block, size_t byte_size, size_t es);
  void* Detach(int64_t* count_out = nullptr);
  void Free();

  // Element i, or null (reported) outside the array.
  void* At(int64_t index, size_t es) const;
};

// A GrowArray of bytes used to build text.
struct StringBuffer : GrowArray {
  void AppendChar(char c);
  void AppendCString(const char* text);
  void AppendBytes(const void* bytes, size_t n);
  // Formats with the format engine (at most 32,767 bytes) and appends.
  void AppendFormat(const char* format, ...);
  // A NUL-terminated view valid until the next change.
  const char* CString();
  // Hands the storage over as a malloc'd C string; the buffer is left empty.
  char* Detach();
  size_t size() const { return static_cast<size_t>(count); }
  const char* bytes() const { return static_cast<const char*>(data); }
};

// A GrowArray whose elements occupy positions front .. front + count - 1, so
// both ends grow without moving every element. The owner keeps front.
struct GrowDeque : GrowArray {
  // Both re-centre when their end of the storage is reached. PushFront at
  // front 0 with a single free element is reported and grows first.
  void* PushBack(int64_t* front, size_t es);
  void* PushFront(int64_t* front, size_t es);
  // Splits the free room evenly: front becomes (allocated - count) / 2.
  void Recentre(int64_t* front, size_t es);
  // Moves the elements to front 0 and shrinks the storage to count elements.
  void Compact(int64_t* front, size_t es);
};

// Owned C-string slots filled from strings.
void SetOwnedCStringFromString(char** slot, const std::string& value);
void SetOwnedCStringFromStringOrNull(char** slot, const std::string& value);
