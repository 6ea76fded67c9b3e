#pragma once
// RollingChecksum: the weak checksum of a sliding window of bytes, the rsync
// rolling checksum with a character offset of 31 (librsync's rollsum). The
// piece engine slides it over a file one byte at a time to find ranges that
// match pieces it knows; the piece dictionary stores one per piece, in
// network byte order (BigEndian32).
//
// Sums are unsigned 64-bit with wrap-around. A value type: one thread at a
// time, no allocation.

#include <cstdint>
#include <span>

namespace zuza {

class ByteVector;

class RollingChecksum {
 public:
  RollingChecksum() = default;
  // The checksum of the vector's bytes (all zero for an empty one).
  explicit RollingChecksum(const ByteVector& bytes);

  // Restarts the window with these bytes.
  void Init(std::span<const uint8_t> bytes);
  // Appends bytes to the window; several calls give the sums of one.
  void Update(std::span<const uint8_t> bytes);
  // Slides the window by one byte: out leaves at the front, in joins at the
  // back; the window's length stays.
  void Rotate(uint8_t out, uint8_t in) {
    s1_ += static_cast<uint64_t>(in) - out;
    s2_ += s1_ - count_ * (static_cast<uint64_t>(out) + kCharOffset);
  }
  uint32_t Digest() const { return static_cast<uint32_t>(s2_ << 16) | static_cast<uint32_t>(s1_ & 0xFFFF); }

  uint64_t count() const { return count_; }
  uint64_t s1() const { return s1_; }
  uint64_t s2() const { return s2_; }

 private:
  static constexpr uint64_t kCharOffset = 31;

  uint64_t count_ = 0;
  uint64_t s1_ = 0;
  uint64_t s2_ = 0;
};

// A 32-bit word stored in network byte order, as the checksum tables keep it.
class BigEndian32 {
 public:
  BigEndian32() = default;
  explicit BigEndian32(uint32_t host) { Set(host); }

  void Set(uint32_t host) { stored_ = ToBigEndian(host); }
  uint32_t Get() const { return ToBigEndian(stored_); }
  // The word as it lies in memory.
  uint32_t Stored() const { return stored_; }
  bool IsZero() const { return stored_ == 0; }

 private:
  // Its own inverse.
  static uint32_t ToBigEndian(uint32_t value);

  uint32_t stored_ = 0;
};

}  // namespace zuza
