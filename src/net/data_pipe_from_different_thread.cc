#include "net/data_pipe_from_different_thread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "base/log.h"

namespace zuza {

DataPipeFromDifferentThread::DataPipeFromDifferentThread(uint64_t initial_capacity, uint64_t maximum_capacity)
    : CrossThreadDataPipe(initial_capacity, maximum_capacity) {}

DataPipeFromDifferentThread::~DataPipeFromDifferentThread() {
  FATAL_ASSERT(queue().IsEmpty() && refused_.empty());
}

void DataPipeFromDifferentThread::StopStackWorkers(StopList& stop_list, Stack& stack) {
  auto stopped = std::make_shared<std::promise<void>>();
  // Set before the promise is fulfilled: once the transport thread has
  // stopped the lower pipes, the cleanup thread must not stop them again.
  auto stopped_there = std::make_shared<std::atomic<bool>>(false);
  PostToThread([this, &stop_list, stopped, stopped_there] {
    Stack local;
    StopLowerWorkers(stop_list, local);
    // The transport layers stop without waiting.
    if (!local.steps.empty()) FatalAssert("net/SocketPipe", __LINE__);
    stopped_there->store(true);
    stopped->set_value();
  });
  stack.Append([this, &stack] {
    stack.Await();
    EnsureCallbacksFinished(stack);
  });
  stack.Append([this, &stop_list, &stack, stopped_there] {
    stack.Await();
    if (!IsThreadRunning() && !stopped_there->load()) StopLowerWorkers(stop_list, stack);
  });
  Wait(std::move(stopped), stack);
}

void DataPipeFromDifferentThread::DrainQueue() {
  refused_.Release();
  CrossThreadDataPipe::DrainQueue();
}

void DataPipeFromDifferentThread::SetState(DataPipe*, State state, const DataPipeError& error) {
  QueueState(state, error);
}

void DataPipeFromDifferentThread::DataPipeOnData(DataPipe*, ArenaSpan&& span) {
  if (DataPipe* above = upper()) above->DataPipeOnData(this, std::move(span));
}

void DataPipeFromDifferentThread::DataPipeOnState(DataPipe*, State state, const DataPipeError& error) {
  if (DataPipe* above = upper()) above->DataPipeOnState(this, state, error);
}

void DataPipeFromDifferentThread::ConnectionIdle() {
  QueueOperation([this] {
    if (DataPipe* below = lower()) below->ConnectionIdle();
  });
}

void DataPipeFromDifferentThread::SetOpt(int32_t option, int64_t value) {
  QueueOperation([this, option, value] {
    if (DataPipe* below = lower()) below->SetOpt(option, value);
  });
}

void DataPipeFromDifferentThread::QueueOperation(std::function<void()> operation) {
  std::unique_lock<std::mutex> lock(mutex());
  pending_operations_.push_back(std::move(operation));
  SendSignal(lock);
}

bool DataPipeFromDifferentThread::Write(DataPipe*, ArenaSpan&& span) {
  queue().Push(std::move(span));
  SignalData();
  ReportSlowPath();
  return true;
}

void DataPipeFromDifferentThread::SignalData() {
  PostToThread([this] { DrainToLower(); });
}

void DataPipeFromDifferentThread::DrainToLower() {
  DataPipe* const below = lower();
  if (!below) return;
  if (!refused_.empty()) {
    if (!below->Write(this, std::move(refused_))) {
      SignalData();
      return;
    }
    refused_.Release();
  }
  ArenaSpanQueue::Reader reader(queue());
  while (reader.HasMore()) {
    ArenaSpan span = reader.Take();
    if (!below->Write(this, std::move(span))) {
      refused_ = std::move(span);
      reader.Next();
      reader.Finish();
      SignalData();
      return;
    }
    reader.Next();
  }
  reader.Finish();
}

void DataPipeFromDifferentThread::ProcessState() {
  const PendingState pending = TakePendingState();
  // What the owner wrote before its end goes down before the end does: the
  // drain its write posted may come after this pass (another change had
  // scheduled it, or the transport refused part of a span and the retry
  // was posted behind it), and a closed transport takes nothing more.
  if (pending.state > State::kConnected && pending.state > state() && lower()) DrainToLower();
  MoveStateDown(pending.state, pending.error);
  std::vector<std::function<void()>> operations;
  {
    std::lock_guard<std::mutex> lock(mutex());
    operations.swap(pending_operations_);
  }
  for (std::function<void()>& operation : operations) operation();
}

}  // namespace zuza
