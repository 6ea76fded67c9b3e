#include "platform/quota.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "platform/monotonic_clock.h"

namespace zuza {

void QuotaSlot::Set(uint64_t new_base, uint64_t new_bonus) {
  base.store(new_base, std::memory_order_relaxed);
  bonus.store(new_bonus, std::memory_order_relaxed);
  allotted = new_base + new_bonus;
}

QuotaSlot::Usage QuotaSlot::TakeUsage() {
  const uint64_t unused_bonus = bonus.exchange(0);
  const uint64_t unused_base = base.exchange(0);
  if (allotted == 0) return {100, unused_base};
  return {(allotted - unused_base - unused_bonus) * 100 / allotted, unused_base};
}

namespace {

// Lowers the counter by up to amount, never below 0; what it took.
uint64_t TakeFrom(std::atomic<uint64_t>& counter, uint64_t amount) {
  uint64_t current = counter.load(std::memory_order_relaxed);
  uint64_t taken;
  do {
    taken = std::min(current, amount);
  } while (taken != 0 && !counter.compare_exchange_weak(current, current - taken));
  return taken;
}

}  // namespace

bool QuotaSlot::Take(uint64_t* pending) {
  const uint64_t available = base.load(std::memory_order_relaxed) + bonus.load(std::memory_order_relaxed);
  const uint64_t wanted = std::min(*pending, available);
  // A refill may empty the slot between the reads and the takes: only what
  // was really taken counts.
  uint64_t taken = TakeFrom(bonus, wanted);
  taken += TakeFrom(base, wanted - taken);
  *pending -= taken;
  return *pending != 0;
}

Quota::Quota(size_t initial_slots) {
  for (size_t i = 0; i < initial_slots; ++i) slots_.emplace_back(this);
  count_ = initial_slots;
  shares_.resize(count_);
}

QuotaSlot* Quota::AddSlot() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (QuotaSlot& slot : slots_) {
    if (slot.released) {
      slot.released = false;
      return &slot;
    }
  }
  QuotaSlot& slot = slots_.emplace_back(this);
  ++count_;
  shares_.resize(count_);
  return &slot;
}

void Quota::ReleaseSlot(QuotaSlot* slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (QuotaSlot& each : slots_) {
    if (&each == slot) {
      each.released = true;
      return;
    }
  }
}

void Quota::ReleaseSlotOf(QuotaSlot* slot) {
  slot->owner->ReleaseSlot(slot);
}

void Quota::Refill(uint64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ == 0) return;
  while (slots_.front().released) {
    slots_.pop_front();
    --count_;
    if (count_ == 0) return;
  }
  shares_.resize(count_);
  const uint64_t base =
      static_cast<uint64_t>(std::ceil(static_cast<double>(total) / static_cast<double>(count_)));
  Rebalance();
  for (size_t i = 0; i < count_; ++i) slots_[i].Set(base, shares_[i]);
}

void Quota::Rebalance() {
  uint64_t pool = 0;
  uint64_t sum = 0;
  for (size_t i = 0; i < count_; ++i) {
    const QuotaSlot::Usage usage = slots_[i].TakeUsage();
    pool += usage.unusedBase;
    shares_[i] = usage.percent;
    sum += usage.percent;
  }
  for (uint64_t& share : shares_) share = sum != 0 ? share * pool / sum : pool / count_;
}

void Quota::RefillByRate(uint64_t rate_per_second) {
  const int64_t now = static_cast<int64_t>(GetMonotonicMicroseconds() * 1000);
  const double seconds = started_ ? static_cast<double>(now - last_refill_ns_) / 1e9 : 0.01;
  Refill(static_cast<uint64_t>(static_cast<double>(rate_per_second) * seconds));
  last_refill_ns_ = now;
  started_ = true;
}

QuotaSlot* Quota::At(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  FATAL_ASSERT(index < slots_.size());
  return &slots_[index];
}

size_t Quota::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

}  // namespace zuza
