#pragma once
// Growable sequences and a text builder: thin typed wrappers over the standard
// containers that keep the program's names and add the checked operations
// callers use. An index or count outside the sequence is a programmer error:
// it is reported with LogAssertFailed and changes nothing. No locking: each
// container has one owner at a time.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"

namespace zuza {

// The checked operations shared by GrowArray and GrowDeque.
template <typename Base>
class CheckedSequence : public Base {
 public:
  using Base::Base;
  using Element = typename Base::value_type;

  // Element index, or null (reported) outside the sequence.
  Element* At(int64_t index) { return LOG_ASSERT(Holds(index)) ? &(*this)[Offset(index)] : nullptr; }
  const Element* At(int64_t index) const {
    return LOG_ASSERT(Holds(index)) ? &(*this)[Offset(index)] : nullptr;
  }
  // Inserts value before index (0 .. size) and returns it; null (reported)
  // for another index.
  Element* InsertAt(int64_t index, Element value) {
    if (!LOG_ASSERT(index >= 0 && index <= Count())) return nullptr;
    return &*this->insert(this->begin() + index, std::move(value));
  }
  // Removes n elements starting at index; n = 0 does nothing.
  void RemoveRange(int64_t index, int64_t n) {
    if (n == 0) return;
    if (!LOG_ASSERT(index >= 0 && n > 0 && n <= Count() - index)) return;
    this->erase(this->begin() + index, this->begin() + index + n);
  }
  // Moves the last element into index, dropping the one there; true when an
  // element moved (false too when index was the last one).
  bool RemoveAtSwapLast(int64_t index) {
    if (!LOG_ASSERT(Holds(index))) return false;
    bool moves = index != Count() - 1;
    if (moves) (*this)[Offset(index)] = std::move(this->back());
    this->pop_back();
    return moves;
  }
  void PopBack() {
    if (LOG_ASSERT(!this->empty())) this->pop_back();
  }
  // Index of the first element pred accepts, or -1.
  template <typename Pred>
  int64_t FindIf(Pred pred) const {
    for (int64_t i = 0; i < Count(); ++i)
      if (pred((*this)[Offset(i)])) return i;
    return -1;
  }

 private:
  int64_t Count() const { return static_cast<int64_t>(this->size()); }
  bool Holds(int64_t index) const { return index >= 0 && index < Count(); }
  static size_t Offset(int64_t index) { return static_cast<size_t>(index); }
};

template <typename T>
class GrowArray : public CheckedSequence<std::vector<T>> {
 public:
  using CheckedSequence<std::vector<T>>::CheckedSequence;
};

// Grows at both ends without moving its elements.
template <typename T>
class GrowDeque : public CheckedSequence<std::deque<T>> {
 public:
  using CheckedSequence<std::deque<T>>::CheckedSequence;
};

// Moves the elements pred accepts out of from, in their order; the others
// keep theirs. For elements whose last reference must outlive the moment
// the container is consistent again.
template <typename T, typename Pred>
std::vector<T> TakeIf(std::vector<T>& from, Pred pred) {
  std::vector<T> taken;
  for (auto it = from.begin(); it != from.end();) {
    if (pred(*it)) {
      taken.push_back(std::move(*it));
      it = from.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

// A string that text is built in.
struct StringBuffer : std::string {
  using std::string::basic_string;

  void AppendChar(char c) { push_back(c); }
  void AppendCString(const char* text) { append(text); }
  void AppendBytes(const void* bytes, size_t n) { append(static_cast<const char*>(bytes), n); }
  // Formats with the format engine (at most 32,767 bytes) and appends.
  void AppendFormat(const char* format, ...);
  // NUL-terminated, valid until the next change.
  const char* CString() const { return c_str(); }
  const char* bytes() const { return data(); }
};

}  // namespace zuza
