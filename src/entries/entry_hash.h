#pragma once
// EntryHash: an entry's version, content or tree-node hash, which is empty or
// holds 20 bytes (SHA-1) or 32 bytes (SHA-256), in a fixed buffer so that
// entries and tree nodes carry it without a heap allocation. The length is
// kept beside the bytes: every 32-byte value, whatever its last bytes, reads
// back as itself.
//
// A value: one thread uses an object at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytevector.h"

namespace zuza {

class EntryHash {
 public:
  static constexpr size_t kSha1Size = 20;
  static constexpr size_t kSha256Size = 32;

  // The empty hash.
  EntryHash() = default;

  // 0, 20 or 32: the lengths a hash may have.
  static bool IsValidLength(size_t length) {
    return length == 0 || length == kSha1Size || length == kSha256Size;
  }

  // Takes 0, 20 or 32 bytes; any other length is a programming error (the
  // callers check lengths from peers and files first) that stops the process.
  void Assign(std::span<const uint8_t> bytes);
  // Bytes read from a file or a peer: false, the value unchanged, for a
  // length other than 0, 20 or 32; all-zero bytes give the empty hash.
  bool AssignText(std::span<const uint8_t> bytes);

  bool IsEmpty() const { return size_ == 0; }
  // 0, 20 or 32 bytes.
  size_t Size() const { return size_; }
  std::span<const uint8_t> Bytes() const { return {bytes_.data(), size_}; }
  ByteVector ToBytes() const { return ByteVector(bytes_.data(), size_); }
  // As ToBytes, but the empty hash gives 20 zero bytes.
  ByteVector ToBytesOrZeros() const;

  bool Equals(const EntryHash& other) const { return EqualsBytes(other.Bytes()); }
  bool EqualsBytes(std::span<const uint8_t> bytes) const;
  friend bool operator==(const EntryHash& a, const EntryHash& b) { return a.Equals(b); }

 private:
  std::array<uint8_t, kSha256Size> bytes_{};
  uint8_t size_ = 0;
};

}  // namespace zuza
