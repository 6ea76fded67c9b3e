#pragma once
// Signal<Args...>: a typed signal. Connect hands back a ScopedConnection that
// owns the link: the slot is called until the connection is disconnected or
// destroyed, or the signal disconnects every slot or goes. Slots run
// synchronously on the emitting thread, in connection order; a blocked signal
// calls none.
//
// Threads: any thread may connect, disconnect, block and emit. The slot list
// has its own mutex, which an emission holds only to copy the list, so a slot
// may connect, disconnect or emit again. Disconnecting waits until a call of
// that slot running on another thread has returned, so once Disconnect (or
// the connection's destructor) returns the slot is never called again and
// whatever it points to may go. A slot must therefore not disconnect,
// from inside its call, a slot that may be running on another thread and
// waiting for it.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zuza {

namespace signal_detail {

struct SlotBase {
  virtual ~SlotBase() = default;
  // Held for each call and by Disconnect; recursive so that a slot may
  // disconnect itself, or be reached again by a nested emission.
  std::recursive_mutex call_mutex;
  bool connected = true;  // under call_mutex
};

template <typename... Args>
struct Slot final : SlotBase {
  explicit Slot(std::function<void(Args...)> function_in) : function(std::move(function_in)) {}
  const std::function<void(Args...)> function;
};

struct SlotList {
  std::mutex mutex;
  std::vector<std::shared_ptr<SlotBase>> slots;
  bool blocked = false;

  void Add(std::shared_ptr<SlotBase> slot);
  void Erase(const SlotBase* slot);
  // Empty while blocked.
  std::vector<std::shared_ptr<SlotBase>> Snapshot();
  // Disconnects and drops every slot.
  void DisconnectAll();
};

// Marks the slot disconnected, waiting for a call in progress on another
// thread.
void DisconnectSlot(SlotBase* slot);

}  // namespace signal_detail

class ScopedConnection {
 public:
  ScopedConnection() = default;
  ScopedConnection(std::weak_ptr<signal_detail::SlotList> list, std::shared_ptr<signal_detail::SlotBase> slot)
      : list_(std::move(list)), slot_(std::move(slot)) {}
  ~ScopedConnection() { Disconnect(); }
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;
  ScopedConnection(ScopedConnection&& other) noexcept = default;
  ScopedConnection& operator=(ScopedConnection&& other) noexcept;

  // False once disconnected, by either side.
  bool IsConnected() const;
  void Disconnect();

 private:
  std::weak_ptr<signal_detail::SlotList> list_;
  std::shared_ptr<signal_detail::SlotBase> slot_;
};

template <typename... Args>
class Signal {
 public:
  Signal() = default;
  ~Signal() { DisconnectAll(); }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  [[nodiscard]] ScopedConnection Connect(std::function<void(Args...)> function) {
    auto slot = std::make_shared<signal_detail::Slot<Args...>>(std::move(function));
    list_->Add(slot);
    return ScopedConnection(list_, std::move(slot));
  }

  void Emit(Args... args) {
    for (const std::shared_ptr<signal_detail::SlotBase>& base : list_->Snapshot()) {
      std::lock_guard<std::recursive_mutex> call(base->call_mutex);
      if (base->connected) static_cast<signal_detail::Slot<Args...>&>(*base).function(args...);
    }
  }

  void SetBlocked(bool blocked) {
    std::lock_guard<std::mutex> lock(list_->mutex);
    list_->blocked = blocked;
  }
  bool IsBlocked() const {
    std::lock_guard<std::mutex> lock(list_->mutex);
    return list_->blocked;
  }

  void DisconnectAll() { list_->DisconnectAll(); }

 private:
  const std::shared_ptr<signal_detail::SlotList> list_ = std::make_shared<signal_detail::SlotList>();
};

}  // namespace zuza
