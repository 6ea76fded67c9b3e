#include "base/signal.h"

#include <algorithm>

namespace zuza {

namespace signal_detail {

void SlotList::Add(std::shared_ptr<SlotBase> slot) {
  std::lock_guard<std::mutex> lock(mutex);
  slots.push_back(std::move(slot));
}

void SlotList::Erase(const SlotBase* slot) {
  std::lock_guard<std::mutex> lock(mutex);
  std::erase_if(slots, [slot](const std::shared_ptr<SlotBase>& held) { return held.get() == slot; });
}

std::vector<std::shared_ptr<SlotBase>> SlotList::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex);
  if (blocked) return {};
  return slots;
}

void SlotList::DisconnectAll() {
  std::vector<std::shared_ptr<SlotBase>> taken;
  {
    std::lock_guard<std::mutex> lock(mutex);
    taken.swap(slots);
  }
  for (const std::shared_ptr<SlotBase>& slot : taken) DisconnectSlot(slot.get());
}

void DisconnectSlot(SlotBase* slot) {
  std::lock_guard<std::recursive_mutex> call(slot->call_mutex);
  slot->connected = false;
}

}  // namespace signal_detail

ScopedConnection& ScopedConnection::operator=(ScopedConnection&& other) noexcept {
  if (this != &other) {
    Disconnect();
    list_ = std::move(other.list_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

bool ScopedConnection::IsConnected() const {
  if (!slot_) return false;
  std::lock_guard<std::recursive_mutex> call(slot_->call_mutex);
  return slot_->connected;
}

void ScopedConnection::Disconnect() {
  if (!slot_) return;
  signal_detail::DisconnectSlot(slot_.get());
  if (std::shared_ptr<signal_detail::SlotList> list = list_.lock()) list->Erase(slot_.get());
  slot_.reset();
  list_.reset();
}

}  // namespace zuza
