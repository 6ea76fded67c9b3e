#include "net/cross_thread_data_pipe.h"

#include <chrono>
#include <utility>

#include "base/log.h"
#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

constexpr int64_t kSlowReportIntervalNs = 1000000000;

}  // namespace

CrossThreadDataPipe::CrossThreadDataPipe(uint64_t initial_capacity, uint64_t maximum_capacity)
    : queue_(initial_capacity, maximum_capacity) {}

CrossThreadDataPipe::~CrossThreadDataPipe() = default;

void CrossThreadDataPipe::StopStackWorkers(StopList& stop_list, Stack& stack) {
  stack.Append([this, &stack] {
    stack.Await();
    EnsureCallbacksFinished(stack);
  });
  StopLowerWorkers(stop_list, stack);
}

void CrossThreadDataPipe::StopLowerWorkers(StopList& stop_list, Stack& stack) {
  DrainQueue();
  DataPipe::StopStackWorkers(stop_list, stack);
}

bool CrossThreadDataPipe::IsThreadRunning() {
  return true;
}

void CrossThreadDataPipe::SendSignal(std::unique_lock<std::mutex>& lock) {
  FATAL_ASSERT(lock.owns_lock() && lock.mutex() == &mutex_);
  if (state_signal_pending_) return;
  state_signal_pending_ = true;
  lock.unlock();
  PostToThread([this] { ProcessState(); });
}

void CrossThreadDataPipe::EnsureCallbacksFinished(Stack& stack) {
  auto promise = std::make_shared<std::promise<void>>();
  PostToThread([promise] { promise->set_value(); });
  stack.Append([this, &stack] {
    DrainQueue();
    stack.RemoveTop();
  });
  Wait(std::move(promise), stack);
}

void CrossThreadDataPipe::Wait(std::shared_ptr<std::promise<void>> promise, Stack& stack) {
  // The record's reference and the posted function's keep the promise alive
  // until both the step and the function are gone.
  struct WaitRecord {
    std::future<void> future;
    std::shared_ptr<std::promise<void>> promise;
  };
  auto record = std::make_shared<WaitRecord>();
  record->future = promise->get_future();
  record->promise = std::move(promise);
  stack.Append([this, &stack, record] {
    if (record->future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      record->future.get();
      stack.RemoveTop();
      return;
    }
    // The fulfilling function will never run.
    if (!IsThreadRunning()) stack.RemoveTop();
  });
}

void CrossThreadDataPipe::QueueState(State state, const DataPipeError& error) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (pending_state_ >= state) return;
  pending_state_ = state;
  pending_error_.Assign(error);
  SendSignal(lock);
}

CrossThreadDataPipe::PendingState CrossThreadDataPipe::TakePendingState() {
  std::lock_guard<std::mutex> lock(mutex_);
  PendingState taken;
  taken.state = pending_state_;
  taken.error.Assign(pending_error_);
  pending_state_ = State::kNotConnected;
  pending_error_.Assign(DataPipeError());
  state_signal_pending_ = false;
  return taken;
}

void CrossThreadDataPipe::DrainQueue() {
  queue_.Drain();
}

void CrossThreadDataPipe::ReportSlowPath() {
  if (!queue_.HasSlowPathCount()) return;
  const auto now = static_cast<int64_t>(GetMonotonicMicroseconds() * 1000);
  if (now - last_slow_report_ <= kSlowReportIntervalNs) return;
  last_slow_report_ = now;
  const uint64_t count = queue_.TakeSlowPathCount();
  const std::string name = LengthPrefixedName();
  LogMaskedStrict(kLogNetwork | kLogVerbose, "%S[%p]: 999 slowHits=%d", name.c_str(),
                  static_cast<const void*>(this), static_cast<int>(count));
}

}  // namespace zuza
