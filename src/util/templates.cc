#include "util/templates.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "util/log.h"
#include "util/string/strfmt.h"

namespace {

constexpr uint64_t kMinAllocated = 16;

char* ElementAt(void* data, int64_t index, size_t es) {
  return static_cast<char*>(data) + static_cast<size_t>(index) * es;
}

// The storage for n elements, or 0 when n * es does not fit in the address space.
size_t ByteSize(uint64_t n, size_t es) {
  if (es != 0 && n > static_cast<uint64_t>(PTRDIFF_MAX) / es) return 0;
  return static_cast<size_t>(n * es);
}

// Doubling growth with a floor of 16 keeps appends amortised constant.
bool GrowFor(GrowArray* array, uint64_t n, size_t es) {
  uint64_t needed = static_cast<uint64_t>(array->count) + n;
  if (needed < n) return false;
  if (needed <= array->allocated) return true;
  uint64_t target = array->allocated * 2;
  if (target < needed) target = needed;
  if (target < kMinAllocated) target = kMinAllocated;
  return array->Reallocate(target, es) != nullptr;
}

}  // namespace

// A failed realloc leaves the array as it was and gives null: the old block is
// still owned, so nothing leaks and count keeps describing real elements.
void* GrowArray::Reallocate(uint64_t n, size_t es) {
  if (n == 0) {
    Free();
    return nullptr;
  }
  if (n < kMinAllocated) n = kMinAllocated;
  size_t bytes = ByteSize(n, es);
  if (bytes == 0) return nullptr;
  void* grown = realloc(data, bytes);
  if (!grown) return nullptr;
  data = grown;
  allocated = n;
  if (count > static_cast<int64_t>(n)) count = static_cast<int64_t>(n);
  return data;
}

void* GrowArray::Reserve(uint64_t n, size_t es) {
  if (allocated >= n) return data;
  return Reallocate(n, es);
}

void* GrowArray::AppendItems(const void* items, uint64_t n, size_t es) {
  // Items taken from this array's own storage must survive the realloc.
  const char* source = static_cast<const char*>(items);
  const char* begin = static_cast<const char*>(data);
  bool own = data && source >= begin && source < begin + allocated * es;
  size_t offset = own ? static_cast<size_t>(source - begin) : 0;
  if (!GrowFor(this, n, es)) return nullptr;
  if (own) source = static_cast<const char*>(data) + offset;
  char* slots = ElementAt(data, count, es);
  if (n) memmove(slots, source, n * es);
  count += static_cast<int64_t>(n);
  return slots;
}

void* GrowArray::AppendSlots(uint64_t n, size_t es) {
  if (!GrowFor(this, n, es)) return nullptr;
  char* slots = ElementAt(data, count, es);
  count += static_cast<int64_t>(n);
  return slots;
}

void* GrowArray::AppendSlot(size_t es) { return AppendSlots(1, es); }

void* GrowArray::InsertSlot(int64_t index, size_t es) {
  if (!LOG_ASSERT(index >= 0 && index <= count)) return nullptr;
  if (!GrowFor(this, 1, es)) return nullptr;
  char* slot = ElementAt(data, index, es);
  memmove(slot + es, slot, static_cast<size_t>(count - index) * es);
  ++count;
  return slot;
}

void GrowArray::RemoveRange(int64_t index, int64_t n, size_t es) {
  if (n == 0) return;
  if (!LOG_ASSERT(index >= 0 && n > 0 && n <= count - index)) return;
  char* first = ElementAt(data, index, es);
  memmove(first, first + n * es, static_cast<size_t>(count - index - n) * es);
  count -= n;
}

bool GrowArray::RemoveAtSwapLast(int64_t index, size_t es) {
  if (!LOG_ASSERT(index >= 0 && index < count)) return false;
  int64_t last = count - 1;
  --count;
  if (index == last) return false;
  memcpy(ElementAt(data, index, es), ElementAt(data, last, es), es);
  return true;
}

void GrowArray::PopBack() {
  if (!LOG_ASSERT(count > 0)) return;
  --count;
}

int64_t GrowArray::FindIf(bool (*pred)(const void* key, const void* element), const void* key,
                          size_t es) const {
  for (int64_t i = 0; i < count; ++i)
    if (pred(key, ElementAt(data, i, es))) return i;
  return -1;
}

int64_t GrowArray::FindIfUnchecked(bool (*pred)(const void* key, const void* element), const void* key,
                                   size_t es) const {
  int64_t index = FindIf(pred, key, es);
  LOG_ASSERT(index >= 0);
  return index;
}

void GrowArray::CopyFrom(const GrowArray& other, size_t es) {
  if (this == &other) return;
  if (!other.data) {
    Free();
    return;
  }
  uint64_t n = other.allocated < kMinAllocated ? kMinAllocated : other.allocated;
  if (!Reallocate(n, es)) return;
  memcpy(data, other.data, static_cast<size_t>(other.count) * es);
  count = other.count;
}

void GrowArray::Swap(GrowArray& other) {
  GrowArray kept = *this;
  *this = other;
  other = kept;
}

void GrowArray::Attach(void* block, size_t byte_size, size_t es) {
  if (block != data) free(data);
  data = block;
  allocated = byte_size / es;
  count = static_cast<int64_t>(allocated);
}

void* GrowArray::Detach(int64_t* count_out) {
  void* storage = data;
  if (count_out) *count_out = count;
  data = nullptr;
  allocated = 0;
  count = 0;
  return storage;
}

void GrowArray::Free() {
  free(data);
  data = nullptr;
  allocated = 0;
  count = 0;
}

void* GrowArray::At(int64_t index, size_t es) const {
  if (!LOG_ASSERT(index >= 0 && index < count)) return nullptr;
  return ElementAt(data, index, es);
}

void StringBuffer::AppendChar(char c) { AppendItems(&c, 1, 1); }

void StringBuffer::AppendCString(const char* text) { AppendItems(text, strlen(text), 1); }

void StringBuffer::AppendBytes(const void* bytes, size_t n) { AppendItems(bytes, n, 1); }

void StringBuffer::AppendFormat(const char* format, ...) {
  char text[32768];
  va_list args;
  va_start(args, format);
  size_t n = VFormatToBuffer(text, sizeof text, format, args);
  va_end(args);
  AppendBytes(text, n);
}

const char* StringBuffer::CString() {
  if (!AppendSlot(1)) return "";
  --count;
  char* text = static_cast<char*>(data);
  text[count] = '\0';
  return text;
}

char* StringBuffer::Detach() {
  char* slot = static_cast<char*>(AppendSlot(1));
  if (!slot) return nullptr;
  *slot = '\0';
  return static_cast<char*>(GrowArray::Detach());
}

// Re-centring splits the free room evenly so both ends can grow again.
void GrowDeque::Recentre(int64_t* front, size_t es) {
  int64_t centred = static_cast<int64_t>(allocated - count) / 2;
  if (centred == *front) return;
  memmove(ElementAt(data, centred, es), ElementAt(data, *front, es), static_cast<size_t>(count) * es);
  *front = centred;
}

void* GrowDeque::PushBack(int64_t* front, size_t es) {
  if (static_cast<uint64_t>(count) >= allocated && !GrowFor(this, 1, es)) return nullptr;
  if (static_cast<uint64_t>(*front + count) >= allocated) Recentre(front, es);
  if (!LOG_ASSERT(static_cast<uint64_t>(*front + count) < allocated)) return nullptr;
  return ElementAt(data, *front + count++, es);
}

void* GrowDeque::PushFront(int64_t* front, size_t es) {
  if (static_cast<uint64_t>(count) >= allocated && !GrowFor(this, 1, es)) return nullptr;
  if (*front == 0) {
    // With one free element re-centring would leave front at 0: grow first.
    bool room = LOG_ASSERT(allocated - count >= 2);
    if (!room && !Reallocate(allocated * 2, es)) return nullptr;
    Recentre(front, es);
  }
  --*front;
  ++count;
  return ElementAt(data, *front, es);
}

void GrowDeque::Compact(int64_t* front, size_t es) {
  if (count == 0) {
    Free();
    *front = 0;
    return;
  }
  if (*front != 0) memmove(data, ElementAt(data, *front, es), static_cast<size_t>(count) * es);
  *front = 0;
  // Shrinking below the usual floor of 16 is the point of compacting.
  void* shrunk = realloc(data, static_cast<size_t>(count) * es);
  if (!shrunk) return;
  data = shrunk;
  allocated = static_cast<uint64_t>(count);
}

void SetOwnedCStringFromString(char** slot, const std::string& value) {
  free(*slot);
  *slot = static_cast<char*>(malloc(value.size() + 1));
  if (*slot) memcpy(*slot, value.c_str(), value.size() + 1);
}

void SetOwnedCStringFromStringOrNull(char** slot, const std::string& value) {
  if (value.empty()) {
    free(*slot);
    *slot = nullptr;
    return;
  }
  SetOwnedCStringFromString(slot, value);
}
