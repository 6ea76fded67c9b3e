#include "utp3/service_threads.h"

#include <algorithm>

#include "platform/thread_name.h"
#include "utp3/sleep.h"

namespace zuza {

namespace Utp3 {

namespace {

// A dispatch pass shorter than this is followed by the busy pause; a longer
// one by the next pass at once.
constexpr int64_t kShortDispatchPassUs = 999;
// A socket read thread stops polling once the next pause would be longer.
constexpr std::chrono::microseconds kLongestReadPause{2000};

}  // namespace

std::chrono::microseconds AckIdlePause(uint64_t k) {
  return TanhBackoff(k, 1.0 / 6.0, 99000.0, 1000.0);
}

std::chrono::microseconds DispatchIdlePause(uint64_t k) {
  return TanhBackoff(k, 0.05, 99000.0, 1000.0);
}

std::optional<std::chrono::microseconds> ReadRetryPause(uint64_t k) {
  const std::chrono::microseconds pause = TanhBackoff(k, 1.0 / 6.0, 9500.0, 500.0);
  if (pause > kLongestReadPause) return std::nullopt;
  return pause;
}

template <typename Kind>
Thread<Kind>::Thread(ICtxEventHandler& handler, SocketList* list) : handler_(handler), list_(list) {
  if (list_) slot_ = &list_->Register();
}

template <typename Kind>
Thread<Kind>::~Thread() {
  ReleaseSlot();
}

template <typename Kind>
void Thread<Kind>::Start() {
  handle_ = handler_.StartThread([this] {
    SetCurrentThreadName(Kind::kThreadName);
    static_cast<Kind*>(this)->Loop();
    // A publication no longer waits for a thread that has ended.
    ReleaseSlot();
  });
}

template <typename Kind>
void Thread<Kind>::Join() {
  if (handle_ == 0) return;
  handler_.JoinThread(handle_);
  handle_ = 0;
}

template <typename Kind>
bool Thread<Kind>::Refresh() {
  const uint64_t version = list_->version();
  if (slot_->seen_version.load(std::memory_order_acquire) == version) return false;
  waiting_in_list_.store(true, std::memory_order_release);
  list_->Wait(*slot_);
  waiting_in_list_.store(false, std::memory_order_release);
  return true;
}

template <typename Kind>
void Thread<Kind>::ReleaseSlot() {
  std::lock_guard<std::mutex> lock(slot_mutex_);
  if (!slot_) return;
  list_->Release(*slot_);
  slot_ = nullptr;
}

template class Thread<AckAndStatsThread>;
template class Thread<DispatchMsgsThread>;
template class Thread<SendMsgsThread>;
template class Thread<SocketReadThread>;
template class Thread<RecvMsgsThread>;

AckAndStatsThread::AckAndStatsThread(ICtxEventHandler& handler, SocketList& list) : Thread(handler, &list) {}

void AckAndStatsThread::Loop() {
  uint64_t k = 0;
  while (!StopAtPassStart()) {
    Refresh();
    const int64_t now = Now();
    bool generated = false;
    for (Socket* socket : snapshot()) generated = socket->GenerateAcks(now) || generated;
    if (generated) {
      SleepMicros(kBusyPassPause);
      k = 1;
    } else {
      SleepMicros(AckIdlePause(k));
      ++k;
    }
  }
}

DispatchMsgsThread::DispatchMsgsThread(ICtxEventHandler& handler, SocketList& list,
                                       const ContextConfig& config, std::span<IdleWaiter> waiters)
    : Thread(handler, &list), config_(config), waiters_(waiters), active_(waiters) {}

void DispatchMsgsThread::Loop() {
  uint64_t k = 0;
  bool dispatched_before = false;
  while (!StopAtPassStart()) {
    if (Refresh()) views_.assign(snapshot().begin(), snapshot().end());
    const int64_t t0 = Now();
    active_.Activate(t0, ActiveSendThreadCount(views_, config_, waiters_.size()), dispatched_before);
    bool dispatched = false;
    for (Socket* socket : snapshot()) dispatched = socket->DispatchStep(t0, active_) || dispatched;
    if (dispatched) {
      const int64_t t1 = Now();
      if (!dispatched_before || t1 - t0 >= static_cast<int64_t>(active_.wake_interval_us())) {
        for (const uint32_t index : active_.active()) waiters_[index].Wake();
      }
      if (t1 - t0 <= kShortDispatchPassUs) {
        SleepMicros(kBusyPassPause);
        k = 1;
      } else {
        k = 0;
      }
    } else {
      SleepMicros(DispatchIdlePause(k));
      ++k;
    }
    dispatched_before = dispatched;
  }
}

SendMsgsThread::SendMsgsThread(ICtxEventHandler& handler, SocketList& list, SendStatistics& statistics,
                               size_t index, IdleWaiter& waiter)
    : Thread(handler, &list), statistics_(statistics), index_(index), waiter_(waiter) {}

void SendMsgsThread::Loop() {
  bool sent_before = true;
  while (!StopAtPassStart()) {
    const SendPassResult result = SendPass(handler_, index_, sockets_);
    if (result.offered > 0) {
      statistics_.Record(result.offered, result.sent, sent_before);
      sent_before = result.sent > 0;
    } else {
      sent_before = false;
    }
    if (Refresh()) sockets_.assign(snapshot().begin(), snapshot().end());
    if (sent_before) {
      waiter_.MarkBusy();
    } else {
      waiter_.Idle();
    }
  }
}

SocketReadThread::SocketReadThread(ICtxEventHandler& handler, RecvMsgsFromSocketThreads& hand_over,
                                   size_t index)
    : Thread(handler, nullptr), index_(index), writer_(hand_over, index) {}

void SocketReadThread::Loop() {
  bool readable = false;
  while (!StopAtPassStart()) {
    if (readable) {
      // Each readable spell polls for about 9 ms before it waits again, so
      // a socket that stays readable while the batches are full does not
      // make the thread spin.
      for (uint64_t k = 0;;) {
        for (;;) {
          const int64_t now = Now();
          const std::span<ReceiveMessageRecord> records = writer_.Prepare();
          const uint64_t n =
              handler_.ReadPackets(index_, records.data(), records.data() + records.size(), now);
          if (!writer_.Commit(n)) break;
          k = 0;
        }
        const std::optional<std::chrono::microseconds> pause = ReadRetryPause(k);
        if (!pause) break;
        SleepMicros(*pause);
        ++k;
        if (stop_requested()) return;
      }
    }
    writer_.PublishWaiting();
    readable = handler_.WaitReadable(index_);
  }
}

RecvMsgsThread::RecvMsgsThread(ICtxEventHandler& handler, SocketList& list,
                               RecvMsgsFromSocketThreads& hand_over)
    : Thread(handler, nullptr), hand_over_(hand_over), router_(list, hand_over, handler) {}

void RecvMsgsThread::Loop() {
  IdleWaiter& waiter = hand_over_.waiter();
  while (!StopAtPassStart()) {
    if (router_.ServeOnce()) {
      waiter.MarkBusy();
    } else {
      waiter.Idle();
    }
  }
}

}  // namespace Utp3

}  // namespace zuza
