#pragma once
// EntryLiveness: which entries of one VavoFileEntryTree still exist, by
// serial. The tree marks a serial live when it gives it to an entry and gone
// when that entry is destroyed or takes another serial; serials are never
// reused, so a serial once gone stays gone. A VavoFileEntryRef asks here
// before it reads the entry it points to.
//
// One bit per serial ever issued, in one growing vector (128 KiB per million
// serials): no allocation per entry. Negative serials (none is issued, -1 is
// "outside a tree") are never live.
//
// Owned by its tree through a shared_ptr, so that references can hold it
// weakly and see the whole tree go. Threads: none inside; used by the thread
// that owns the tree.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zuza {

class EntryLiveness {
 public:
  void SetLive(int32_t serial) {
    if (serial < 0) return;
    const size_t word = size_t(serial) / 64;
    if (word >= words_.size()) words_.resize(word + 1, 0);
    words_[word] |= Bit(serial);
  }

  void SetGone(int32_t serial) {
    if (serial < 0 || size_t(serial) / 64 >= words_.size()) return;
    words_[size_t(serial) / 64] &= ~Bit(serial);
  }

  bool IsLive(int32_t serial) const {
    if (serial < 0 || size_t(serial) / 64 >= words_.size()) return false;
    return (words_[size_t(serial) / 64] & Bit(serial)) != 0;
  }

 private:
  static uint64_t Bit(int32_t serial) { return uint64_t(1) << (uint32_t(serial) % 64); }

  std::vector<uint64_t> words_;
};

}  // namespace zuza
