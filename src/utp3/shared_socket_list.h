#pragma once
// SharedSocketList: how the engine's context tells its service threads which
// sockets exist. The context's thread adds and removes sockets and publishes
// the array; each service thread works on its own snapshot, taken through its
// user slot when the list's version changed. A publication completes only
// once every registered user has taken it, so a socket whose Remove returned
// is in no service thread's hands any more and may be destroyed.
//
// SocketT needs only `bool IsListening() const`.
//
// Threads: Add, Remove and so Publish on the context's thread only; Register,
// Attach and Release on any thread; Wait on a slot's own thread; Stop on any.
// The array and the version change under the mutex, and users copy the array
// under it.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "utp3/sleep.h"

namespace zuza {

namespace Utp3 {

// The pause between a publication's looks at its users: about 1.7 ms at
// first, growing to 100 ms for a user that keeps lagging.
inline std::chrono::microseconds PublishPause(uint64_t round) {
  return TanhBackoff(round, 1.0 / 6.0, 99000.0, 1000.0);
}

template <typename SocketT>
class SharedSocketList {
 public:
  static constexpr uint64_t kMaxUsers = 10;

  // A service thread's handle on the list and its copy of the array. The
  // context keeps one more outside the list (Attach).
  struct UserSlot {
    std::vector<SocketT*> snapshot;
    // The list version the snapshot reflects; the context's thread reads it.
    std::atomic<uint64_t> seen_version{0};
    std::atomic<SharedSocketList*> owner{nullptr};
    std::atomic<uint8_t> in_use{0};
  };

  explicit SharedSocketList(Sleeper sleep = SleepMicros) : sleep_(std::move(sleep)) {}
  SharedSocketList(const SharedSocketList&) = delete;
  SharedSocketList& operator=(const SharedSocketList&) = delete;

  // Throws "Too many users for this SharedSocketList instance" at the
  // eleventh registration of the list's life, released slots or not.
  UserSlot& Register() {
    if (users_.load(std::memory_order_relaxed) >= kMaxUsers) {
      throw std::runtime_error("Too many users for this SharedSocketList instance");
    }
    // Registrations come from the context's thread while it builds its
    // service threads: the count is not contended, only never lowered.
    users_.fetch_add(1, std::memory_order_relaxed);
    for (UserSlot& slot : slots_) {
      if (Attach(slot)) return slot;
    }
    throw std::runtime_error("SharedSocketList is corrupted");
  }

  // Takes a slot that lives outside the list; false when it is in use.
  bool Attach(UserSlot& slot) {
    uint8_t expected = 0;
    if (!slot.in_use.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
    slot.owner.store(this, std::memory_order_relaxed);
    // One behind, so that the slot's first refresh copies the array.
    slot.seen_version.store(version_.load(std::memory_order_acquire) - 1, std::memory_order_release);
    return true;
  }

  void Release(UserSlot& slot) {
    slot.owner.store(nullptr, std::memory_order_relaxed);
    slot.in_use.store(0, std::memory_order_release);
  }

  std::shared_ptr<SocketT> Add(std::shared_ptr<SocketT> socket, const std::function<void()>& wake) {
    owners_.push_back(socket);
    Publish(wake);
    return socket;
  }

  // Removes every entry of socket; an empty pointer, and no publication,
  // when it is not listed. Once it returns, no user holds the socket.
  template <typename AnySocket>
  std::shared_ptr<SocketT> Remove(const AnySocket* socket, const std::function<void()>& wake) {
    auto same = [socket](const std::shared_ptr<SocketT>& owned) {
      return static_cast<const AnySocket*>(owned.get()) == socket;
    };
    auto found = std::find_if(owners_.begin(), owners_.end(), same);
    if (found == owners_.end()) return nullptr;
    std::shared_ptr<SocketT> removed = *found;
    std::erase_if(owners_, same);
    Publish(wake);
    return removed;
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    condition_.notify_all();
  }

  uint64_t version() const { return version_.load(std::memory_order_acquire); }
  // Copies the published array into slot, which lives outside the list
  // (Attach), when the list changed since it last did.
  void Refresh(UserSlot& slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t v = version_.load(std::memory_order_relaxed);
    if (slot.seen_version.load(std::memory_order_relaxed) == v) return;
    slot.snapshot = array_;
    slot.seen_version.store(v, std::memory_order_release);
  }

  // The context's thread: the sockets as last published.
  const std::vector<std::shared_ptr<SocketT>>& sockets() const { return owners_; }

  // Blocks while the list holds no connection socket and is not stopped,
  // counting the slot as up to date meanwhile; then copies the array into
  // the slot. The version the slot records is always the one read under the
  // mutex with the array: a version the caller read before a publication
  // that left only listeners would have the slot wait with an old version,
  // and that publication wait for the slot forever.
  bool Wait(UserSlot& slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!HasConnectionSocket() && !stopped_) {
      slot.seen_version.store(version_.load(std::memory_order_relaxed), std::memory_order_release);
      condition_.wait(lock);
    }
    slot.snapshot = array_;
    slot.seen_version.store(version_.load(std::memory_order_relaxed), std::memory_order_release);
    return true;
  }

 private:
  bool HasConnectionSocket() const {
    return std::any_of(array_.begin(), array_.end(), [](const SocketT* socket) { return !socket->IsListening(); });
  }

  // Publishes the owners as the array, connection sockets first, then waits
  // until every user in use has seen it.
  void Publish(const std::function<void()>& wake) {
    uint64_t v = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      array_.resize(owners_.size());
      std::transform(owners_.begin(), owners_.end(), array_.begin(),
                     [](const std::shared_ptr<SocketT>& socket) { return socket.get(); });
      std::partition(array_.begin(), array_.end(), [](const SocketT* socket) { return !socket->IsListening(); });
      v = version_.fetch_add(1, std::memory_order_acq_rel) + 1;
    }
    condition_.notify_all();
    if (wake) wake();
    for (uint64_t round = 0;; ++round) {
      sleep_(PublishPause(round));
      if (AllUsersSaw(v)) return;
    }
  }

  bool AllUsersSaw(uint64_t v) const {
    return std::all_of(slots_.begin(), slots_.end(), [v](const UserSlot& slot) {
      return slot.in_use.load(std::memory_order_acquire) == 0 || slot.seen_version.load(std::memory_order_acquire) == v;
    });
  }

  std::vector<std::shared_ptr<SocketT>> owners_;
  std::vector<SocketT*> array_;
  std::atomic<uint64_t> version_{0};
  std::atomic<uint64_t> users_{0};
  std::mutex mutex_;
  std::condition_variable condition_;
  bool stopped_ = false;
  std::array<UserSlot, kMaxUsers> slots_;
  Sleeper sleep_;
};

}  // namespace Utp3

}  // namespace zuza
