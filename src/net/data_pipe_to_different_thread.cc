#include "net/data_pipe_to_different_thread.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace zuza {

namespace {

// A pass ends before the first span that would start once this much has
// been delivered.
constexpr uint64_t kBytesPerPass = 10 * 1024 * 1024;

}  // namespace

void DataPipeToDifferentThread::DataPipeOnData(DataPipe*, ArenaSpan&& span) {
  queue().Push(std::move(span));
  ReportSlowPath();
  if (data_signal().TryDisarm()) PostProcessData();
}

void DataPipeToDifferentThread::DataPipeOnState(DataPipe*, State state, const DataPipeError& error) {
  QueueState(state, error);
}

bool DataPipeToDifferentThread::Write(DataPipe*, ArenaSpan&& span) {
  DataPipe* below = lower();
  return below && below->Write(this, std::move(span));
}

void DataPipeToDifferentThread::ProcessState() {
  const PendingState pending = TakePendingState();
  // What arrived before the end goes up before the end does: once the state
  // has moved on, queued data is no longer delivered.
  if (pending.state > State::kConnected && upper() && state() == State::kConnected) {
    HandUpQueued(std::numeric_limits<uint64_t>::max());
  }
  MoveStateUp(pending.state, pending.error);
  DeliverWaitingData();
}

void DataPipeToDifferentThread::OnUpperAttached() {
  DeliverWaitingData();
}

void DataPipeToDifferentThread::DeliverWaitingData() {
  if (!upper() || state() != State::kConnected || queue().IsEmpty()) return;
  if (data_signal().TryDisarm()) PostProcessData();
}

void DataPipeToDifferentThread::PostProcessData() {
  PostToThread([this] { ProcessData(); });
}

void DataPipeToDifferentThread::ProcessData() {
  DataPipe* const above = upper();
  if (!above || state() != State::kConnected) {
    // The data waits until the pipe is connected and attached.
    data_signal().Arm();
    return;
  }
  if (HandUpQueued(kBytesPerPass)) {
    // The signal stays disarmed: the next pass is this one's sequel.
    PostProcessData();
    return;
  }
  data_signal().Arm();
  if (queue().IsEmpty()) return;
  // Data arrived after the reader's snapshot; unless its producer saw the
  // signal armed and scheduled a pass itself, this one does.
  if (data_signal().TryDisarm()) PostProcessData();
}

bool DataPipeToDifferentThread::HandUpQueued(uint64_t limit) {
  DataPipe* const above = upper();
  uint64_t delivered = 0;
  ArenaSpanQueue::Reader reader(queue());
  while (reader.HasMore()) {
    if (delivered >= limit) {
      reader.Finish();
      return true;
    }
    ArenaSpan span = reader.Take();
    delivered += span.size();
    above->DataPipeOnData(this, std::move(span));
    reader.Next();
  }
  reader.Finish();
  return false;
}

}  // namespace zuza
