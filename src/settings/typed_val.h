#pragma once
// The value kinds of the settings store (settings/transfer_settings.h):
// TypedVal<T> holds one setting of kind T, which is bool, int32_t, double,
// std::string, TextList (list of texts) or Duration (milliseconds).
//
// Threads: Get may run on any thread while the core thread changes the value.
// bool, int32_t and double are single relaxed atomics, read without a lock;
// the other kinds are copied out under a read hold of the value's own shared
// mutex and replaced under its write hold, so a reader sees the old or the new
// value whole. Conversions from and to value trees are in typed_val.cc.

#include <atomic>
#include <shared_mutex>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "settings/transfer_settings.h"

namespace zuza {

namespace settings_detail {

template <typename T, bool kWord = std::is_arithmetic_v<T>>
class ValueCell;

// Word-sized kinds: network threads read them on every packet, without a lock.
template <typename T>
class ValueCell<T, true> {
 public:
  explicit ValueCell(T value) : value_(value) {}
  T Read() const { return value_.load(std::memory_order_relaxed); }
  void Write(T value) { value_.store(value, std::memory_order_relaxed); }
  bool Holds(const T& value) const { return Read() == value; }
  bool SameAs(const ValueCell& other) const { return Read() == other.Read(); }

 private:
  std::atomic<T> value_;
};

template <typename T>
class ValueCell<T, false> {
 public:
  explicit ValueCell(T value) : value_(std::move(value)) {}
  T Read() const {
    auto hold = AcquireSpinRef(lock_);
    return value_;
  }
  void Write(T value) {
    SpinWriteGuard hold(lock_);
    value_ = std::move(value);
  }
  bool Holds(const T& value) const {
    auto hold = AcquireSpinRef(lock_);
    return value_ == value;
  }
  // Both read holds, this cell's first; a cell compared with itself is locked
  // once (a second read hold on the same lock could wait behind a writer).
  bool SameAs(const ValueCell& other) const {
    auto hold = AcquireSpinRef(lock_);
    if (&other == this) return true;
    auto other_hold = AcquireSpinRef(other.lock_);
    return value_ == other.value_;
  }

 private:
  mutable std::shared_mutex lock_;
  T value_;
};

}  // namespace settings_detail

template <typename T>
class TransferSettings::TypedVal final : public TransferSettings::BaseVal {
 public:
  TypedVal(uint64_t id, std::string name, uint32_t class_mask, T value)
      : BaseVal(id, std::move(name), class_mask), cell_(std::move(value)) {}

  T Get() const { return cell_.Read(); }
  void Set(T value) { cell_.Write(std::move(value)); }

  bool Load(const BencEntity& entity, uint32_t* changed_mask) override;
  void Save(BencodedDict* dict) const override;
  std::unique_ptr<BaseVal> Clone() const override;
  std::type_index Type() const override { return typeid(T); }
  bool Equals(const BaseVal& other) const override;
  void Accept(IVisitor& visitor) const override;

 private:
  settings_detail::ValueCell<T> cell_;
};

// One overload per kind.
class TransferSettings::IVisitor {
 public:
  virtual ~IVisitor() = default;
  virtual void Visit(const TypedVal<std::string>& value) = 0;
  virtual void Visit(const TypedVal<bool>& value) = 0;
  virtual void Visit(const TypedVal<int32_t>& value) = 0;
  virtual void Visit(const TypedVal<double>& value) = 0;
  virtual void Visit(const TypedVal<TextList>& value) = 0;
  virtual void Visit(const TypedVal<Duration>& value) = 0;
};

}  // namespace zuza
