#pragma once
// The engine's service threads. The context makes them once, starts them
// once and stops them once; in between each runs its own loop:
// - AckAndStatsThread: every socket's acknowledgements;
// - DispatchMsgsThread: chooses the active send threads and moves packets
//   from the sockets' send queues into the per-send-thread batches;
// - SendMsgsThread i: sends send thread i's batches of every socket;
// - SocketReadThread i: reads UDP socket i into slot i of the receive
//   hand-over;
// - RecvMsgsThread: routes the hand-over's batches to their sockets.
// Every thread but the socket read threads holds a user slot of the socket
// list, taken when it is made and released when its loop ends, and works
// only on the sockets of its own snapshot. They reach the system only
// through the event handler (which starts and joins them too), and sleep,
// yield and wait on their own.
//
// Threads: Start, Join and the accessors of handles on the context's owner;
// RequestStop and the pass counts on any thread. The handler, the socket
// list, the waiters, the hand-over and the statistics outlive the thread
// objects, and a thread object outlives its loop (the owner joins before
// dropping it).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "utp3/active_send_threads.h"
#include "utp3/config.h"
#include "utp3/ctx_event_handler.h"
#include "utp3/idle_waiter.h"
#include "utp3/recv_msgs_from_socket_threads.h"
#include "utp3/recv_msgs_router.h"
#include "utp3/send_pass.h"
#include "utp3/send_statistics.h"
#include "utp3/shared_socket_list.h"
#include "utp3/socket.h"

namespace zuza {

namespace Utp3 {

// The pause of the acknowledgement and dispatch threads after a pass that
// found work.
inline constexpr std::chrono::microseconds kBusyPassPause{1662};

// The acknowledgement thread's pause after the (k+1)-th idle pass in a row:
// 1662 us, rising to 100 ms.
std::chrono::microseconds AckIdlePause(uint64_t k);
// The dispatch thread's: 1662 us, 50.5 ms at k 50, near 100 ms from k 100.
std::chrono::microseconds DispatchIdlePause(uint64_t k);
// A socket read thread's pause before its (k+2)-th empty read in a row:
// 563 us, 1632 us at k 9; none from k 10 on, when it waits for the socket
// to become readable instead.
std::optional<std::chrono::microseconds> ReadRetryPause(uint64_t k);

// What every service thread has: its handler, its user slot of the socket
// list (none for socket read threads), its handle and its stop flag. Kind
// provides `void Loop()`, which returns once stop_requested() is seen.
template <typename Kind>
class Thread {
 public:
  using SocketList = SharedSocketList<Socket>;

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the loop through the handler; when it returns, the thread gives
  // up its user slot.
  void Start();
  void RequestStop() { stop_.store(true, std::memory_order_release); }
  // Waits for the loop through the handler, when it was started.
  void Join();
  // 0 before Start and after Join.
  ThreadHandle handle() const { return handle_; }
  // Passes of the loop so far.
  uint64_t passes() const { return passes_.load(std::memory_order_relaxed); }
  // Set while the thread waits in the socket list for a connection socket.
  bool waiting_in_list() const { return waiting_in_list_.load(std::memory_order_acquire); }

 protected:
  // Registers a user slot of list, when given; throws "Too many users for
  // this SharedSocketList instance" when none is left.
  Thread(ICtxEventHandler& handler, SocketList* list);
  // Gives up the slot when the loop never ran.
  ~Thread();

  // The top of a pass: counts it; true when the loop must end.
  bool StopAtPassStart() {
    passes_.fetch_add(1, std::memory_order_relaxed);
    return stop_requested();
  }
  bool stop_requested() const { return stop_.load(std::memory_order_acquire); }
  // Takes the list's array when it changed, waiting first while it holds no
  // connection socket; true when the snapshot was taken.
  bool Refresh();
  // The slot's copy of the array.
  const std::vector<Socket*>& snapshot() const { return slot_->snapshot; }
  int64_t Now() { return handler_.Now(); }

  ICtxEventHandler& handler_;

 private:
  void ReleaseSlot();

  SocketList* list_;
  SocketList::UserSlot* slot_ = nullptr;
  ThreadHandle handle_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> passes_{0};
  std::atomic<bool> waiting_in_list_{false};
  std::mutex slot_mutex_;
};

class AckAndStatsThread final : public Thread<AckAndStatsThread> {
 public:
  static constexpr const char* kThreadName = "utp3-ack";
  AckAndStatsThread(ICtxEventHandler& handler, SocketList& list);
  void Loop();
};

class DispatchMsgsThread final : public Thread<DispatchMsgsThread> {
 public:
  static constexpr const char* kThreadName = "utp3-dispatch";
  // waiters: the send threads' (throws "ActiveSendThreads() too many
  // threads" for more than ten).
  DispatchMsgsThread(ICtxEventHandler& handler, SocketList& list, const ContextConfig& config,
                     std::span<IdleWaiter> waiters);
  void Loop();

 private:
  ContextConfig config_;
  std::span<IdleWaiter> waiters_;
  ActiveSendThreads active_;
  std::vector<SendSocketView*> views_;
};

class SendMsgsThread final : public Thread<SendMsgsThread> {
 public:
  static constexpr const char* kThreadName = "utp3-send";
  SendMsgsThread(ICtxEventHandler& handler, SocketList& list, SendStatistics& statistics, size_t index,
                 IdleWaiter& waiter);
  void Loop();

 private:
  SendStatistics& statistics_;
  size_t index_;
  IdleWaiter& waiter_;
  // The thread's own copy of the array, which SendPass rotates.
  std::vector<SendSocketView*> sockets_;
};

class SocketReadThread final : public Thread<SocketReadThread> {
 public:
  static constexpr const char* kThreadName = "utp3-read";
  SocketReadThread(ICtxEventHandler& handler, RecvMsgsFromSocketThreads& hand_over, size_t index);
  void Loop();

 private:
  size_t index_;
  RecvMsgsFromSocketThreads::WriteIterator writer_;
};

class RecvMsgsThread final : public Thread<RecvMsgsThread> {
 public:
  static constexpr const char* kThreadName = "utp3-receive";
  // The router takes the thread's user slot.
  RecvMsgsThread(ICtxEventHandler& handler, SocketList& list, RecvMsgsFromSocketThreads& hand_over);
  void Loop();
  // The router's counters, cleared.
  void DumpCounters(std::ostream& out) { router_.DumpCounters(out); }

 private:
  RecvMsgsFromSocketThreads& hand_over_;
  RecvMsgsRouter router_;
};

}  // namespace Utp3

}  // namespace zuza
