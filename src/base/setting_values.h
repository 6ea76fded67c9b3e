#pragma once
// The storage of a global setting's value, as the values records of the
// settings tables hold them. Every layer reads its own settings from these
// records directly, on any thread, while the settings store replaces values:
// numbers are relaxed atomics; texts and byte strings are GuardedValues,
// copied out and replaced under their own mutex, so a reader never sees a
// value that a writer is freeing.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/bytevector.h"

namespace zuza {

template <typename T>
class GuardedValue {
 public:
  constexpr GuardedValue() = default;
  GuardedValue(const GuardedValue&) = delete;
  GuardedValue& operator=(const GuardedValue&) = delete;

  T Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

  void Set(T value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::swap(value_, value);
    }
    // The previous value dies here, outside the lock.
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

using SettingInt32 = std::atomic<int32_t>;
using SettingInt64 = std::atomic<int64_t>;
// The one-byte number and the boolean (0 or 1).
using SettingByte = std::atomic<uint8_t>;
// Empty (no text) until the settings are loaded; some settings have no
// default text and stay so.
using SettingText = GuardedValue<std::optional<std::string>>;
using SettingBytes = GuardedValue<ByteVector>;
// A fixed-size byte block (the main window's position and size).
using SettingBlob16 = GuardedValue<std::array<uint8_t, 16>>;

}  // namespace zuza
