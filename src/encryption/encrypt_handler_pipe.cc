#include "encryption/encrypt_handler_pipe.h"

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "base/log.h"
#include "core/run_context.h"
#include "encryption/encrypt_handler.h"
#include "encryption/encrypt_job_tracker.h"
#include "encryption/encryption_job.h"
#include "encryption/encryption_plain_job.h"
#include "jobs/worker_pool.h"
#include "net/arena_span.h"
#include "net/data_pipe_thread_config.h"
#include "platform/monotonic_clock.h"
#include "utp3/in_mem_log.h"

namespace zuza {

namespace {

constexpr uint32_t kStatisticsLogMask = 4096;
constexpr int64_t kStatisticsIntervalNs = 1000000000;

// Every span of an output queue, in order; the reader is let go before the
// spans travel on, since the pipes they go to may call back into this one.
std::vector<ArenaSpan> TakeAll(ArenaSpanQueue& queue) {
  std::vector<ArenaSpan> spans;
  ArenaSpanQueue::Reader reader(queue);
  while (reader.HasMore()) {
    spans.push_back(reader.Take());
    reader.Next();
  }
  reader.Finish();
  return spans;
}

int64_t PickWorker(const std::shared_ptr<WorkerPool>& pool) {
  if (!pool || pool->GetWorkers().empty()) return 0;
  std::random_device random;
  return static_cast<int64_t>(random() % pool->GetWorkers().size());
}

}  // namespace

EncryptHandlerPipe::EncryptHandlerPipe(std::shared_ptr<RunContext> run_context,
                                       std::unique_ptr<EncryptHandler> handler,
                                       const DataPipeThreadConfig& thread_config)
    : run_context_(std::move(run_context)), handler_(std::move(handler)), thread_config_(thread_config) {
  std::shared_ptr<WorkerPool> pool = run_context_ ? run_context_->worker_pool() : nullptr;
  LOG_ASSERT(pool != nullptr);
  tracker_ = std::make_shared<EncryptJobTracker>(pool);
  worker_index_ = PickWorker(pool);
  if (handler_) SetEncryptionProtocol(handler_->GetProtocolName());
}

EncryptHandlerPipe::~EncryptHandlerPipe() {
  if (!write_.input.IsEmpty() || !write_.output.IsEmpty() || !write_.buffer.IsEmpty())
    FatalAssert("net/EncryptHandlerPipe", __LINE__);
  if (!read_.input.IsEmpty() || !read_.output.IsEmpty() || !read_.buffer.IsEmpty())
    FatalAssert("net/EncryptHandlerPipe", __LINE__);
}

bool EncryptHandlerPipe::Write(DataPipe*, ArenaSpan&& span) {
  if (pass_through_) {
    DataPipe* below = lower();
    return below ? below->Write(this, std::move(span)) : false;
  }
  Utp3::InMemLog& trace = Utp3::InMemLog::Global();
  if (trace.IsOn()) trace.Record("EH:write queued", "this;size", reinterpret_cast<uintptr_t>(this), span.size());
  if (stopping_.load()) {
    span.Release();
    return true;
  }
  write_.input.Push(std::move(span));
  ++written_queued_;
  if (handler_ && TakeIdle()) AddEncryptJob();
  return true;
}

void EncryptHandlerPipe::DataPipeOnData(DataPipe*, ArenaSpan&& span) {
  if (pass_through_) {
    if (DataPipe* above = upper()) above->DataPipeOnData(this, std::move(span));
    return;
  }
  Utp3::InMemLog& trace = Utp3::InMemLog::Global();
  if (trace.IsOn()) trace.Record("EH:read queued", "this;size", reinterpret_cast<uintptr_t>(this), span.size());
  // Once the stop has begun nothing reads the bytes any more; a peer that
  // keeps sending must not keep the stop waiting.
  if (stopping_.load()) {
    span.Release();
    return;
  }
  if (!handler_) DecideHandler(span);
  read_.input.Push(std::move(span));
  if (handler_ && TakeIdle()) AddEncryptJob();
}

void EncryptHandlerPipe::DecideHandler(const ArenaSpan& span) {
  // The bytes that could not decide before are kept: the choice needs at most
  // the first 48 bytes, so this stays small.
  undecided_.Append(span.data(), span.size());
  bool decided = false;
  std::unique_ptr<EncryptHandler> handler =
      EncryptHandler::CreateIncoming(run_context_, std::span<const uint8_t>(undecided_.data(), undecided_.size()),
                                     decided);
  if (!decided || !handler) return;
  handler_ = std::move(handler);
  ByteVector().swap(undecided_);
  SetEncryptionProtocol(handler_->GetProtocolName());
}

bool EncryptHandlerPipe::TakeIdle() {
  uint32_t expected = 1;
  return idle_.compare_exchange_strong(expected, 0);
}

void EncryptHandlerPipe::AddEncryptJob() {
  Worker::JobPtr job(new EncryptionJob(
      tracker_, worker_index_, *handler_, write_, read_,
      [this](EncryptionJob& done) { OnEncryptJobComplete(done); }, !handshake_done_));
  const int32_t queue = thread_config_.completion_queue();
  // A pool that has gone away (shutdown): the job is dropped unrun and the
  // idle flag stays taken, so the connection stops moving data.
  if (queue >= 0) tracker_->jobs.Post(job, static_cast<uint32_t>(queue));
  job.reset();
  ReportSlowPaths();
}

void EncryptHandlerPipe::OnEncryptJobComplete(EncryptionJob& job) {
  uint64_t released_write = 0;
  uint64_t released_read = 0;
  if (DataPipe* below = lower()) {
    for (ArenaSpan& span : TakeAll(write_.output)) {
      below->Write(this, std::move(span));
      ++released_write;
    }
  }
  const bool failed = job.error().code != VAVO_ERROR::SE_NO_ERROR;
  if (!failed && !handshake_done_ && job.handshake_result()) {
    handshake_done_ = true;
    // The owner hears of the checked peer before its first bytes.
    if (std::function<void()> done = std::exchange(on_handshake_done_, nullptr)) done();
  }
  if (DataPipe* above = upper()) {
    for (ArenaSpan& span : TakeAll(read_.output)) {
      above->DataPipeOnData(this, std::move(span));
      ++released_read;
    }
  }
  Utp3::InMemLog& trace = Utp3::InMemLog::Global();
  if (trace.IsOn())
    trace.Record("EH:release", "this;write;read", reinterpret_cast<uintptr_t>(this), released_write, released_read);
  written_encrypted_ += job.written_spans();
  if (failed) RaiseError(job.error());
  ScheduleNext();
}

bool EncryptHandlerPipe::HasWork() {
  return !read_.input.IsEmpty() || (handshake_done_ && !write_.input.IsEmpty());
}

void EncryptHandlerPipe::ScheduleNext() {
  if (HasWork()) {
    AddEncryptJob();
    return;
  }
  idle_.exchange(1);
  // A span queued between the look and the release would otherwise wait for
  // the next span to start a job.
  if (HasWork() && TakeIdle()) AddEncryptJob();
}

void EncryptHandlerPipe::ReportSlowPaths() {
  const bool any = read_.input.HasSlowPathCount() || read_.output.HasSlowPathCount() ||
                   read_.buffer.HasSlowPathCount() || write_.input.HasSlowPathCount() ||
                   write_.output.HasSlowPathCount() || write_.buffer.HasSlowPathCount();
  if (!any) return;
  const auto now = static_cast<int64_t>(GetMonotonicMicroseconds() * 1000);
  if (now - last_statistics_ns_ <= kStatisticsIntervalNs) return;
  last_statistics_ns_ = now;
  LogMasked(kStatisticsLogMask,
            "999 EncryptionHandler this=%p slowDec(i:o:os)=%d : %d : %d slowEnc=%d : %d : %d",
            static_cast<const void*>(this), static_cast<int>(read_.input.TakeSlowPathCount()),
            static_cast<int>(read_.output.TakeSlowPathCount()), static_cast<int>(read_.buffer.TakeSlowPathCount()),
            static_cast<int>(write_.input.TakeSlowPathCount()), static_cast<int>(write_.output.TakeSlowPathCount()),
            static_cast<int>(write_.buffer.TakeSlowPathCount()));
}

bool EncryptHandlerPipe::SubmitPlainJob(std::function<void()> run, std::function<void()> complete) {
  const int32_t queue = thread_config_.completion_queue();
  if (queue < 0) return false;
  Worker::JobPtr job(new EncryptionPlainJob(tracker_, worker_index_, std::move(run), std::move(complete)));
  return tracker_->jobs.Post(job, static_cast<uint32_t>(queue));
}

void EncryptHandlerPipe::SetState(DataPipe* from, State state, const DataPipeError& error) {
  if (pass_through_) {
    DataPipe::SetState(from, state, error);
    return;
  }
  SetStateAfterWrites(from, state, error, written_queued_);
}

void EncryptHandlerPipe::SetStateAfterWrites(DataPipe* from, State state, const DataPipeError& error,
                                             uint64_t target) {
  // Jobs of one worker complete in submission order, so this runs after the
  // encryption job in flight now; a job submitted later by that job's
  // completion may still hold earlier writes, hence the count.
  const bool submitted = SubmitPlainJob(nullptr, [this, from, state, copy = error, target] {
    if (pass_through_ || written_encrypted_ >= target || idle_.load() == 1) {
      DataPipe::SetState(from, state, copy);
    } else {
      SetStateAfterWrites(from, state, copy, target);
    }
  });
  if (!submitted) DataPipe::SetState(from, state, error);
}

void EncryptHandlerPipe::DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) {
  if (state < State::kFailed || pass_through_) {
    DataPipe::DataPipeOnState(from, state, error);
    return;
  }
  OnStateAfterReads(from, state, error);
}

void EncryptHandlerPipe::OnStateAfterReads(DataPipe* from, State state, const DataPipeError& error) {
  const bool submitted = SubmitPlainJob(nullptr, [this, from, state, copy = error] {
    if (pass_through_ || idle_.load() == 1) {
      DataPipe::DataPipeOnState(from, state, EndErrorFromBelow(copy));
    } else {
      OnStateAfterReads(from, state, copy);
    }
  });
  if (!submitted) DataPipe::DataPipeOnState(from, state, EndErrorFromBelow(error));
}

DataPipeError EncryptHandlerPipe::EndErrorFromBelow(const DataPipeError& error) const {
  if (error.code != VAVO_ERROR::SE_NO_ERROR || pass_through_ || !handler_) return error;
  const VAVO_ERROR code = handler_->GetCloseInHandshakeError();
  if (code == VAVO_ERROR::SE_NO_ERROR) return error;
  DataPipeError failure;
  failure.InitWithText(code, handler_->GetProtocolName(), "connection closed by the peer during the handshake");
  return failure;
}

void EncryptHandlerPipe::ConnectionIdle() {
  // The buffers belong to the worker: they are trimmed there, between passes.
  SubmitPlainJob(
      [this] {
        write_.buffer.Trim();
        read_.buffer.Trim();
      },
      [] {});
  DataPipe::ConnectionIdle();
}

void EncryptHandlerPipe::SetPassThrough() { pass_through_ = true; }

void EncryptHandlerPipe::SetHandshakeDoneCallback(std::function<void()> callback) {
  on_handshake_done_ = std::move(callback);
}

bool EncryptHandlerPipe::JobsDone() const {
  if (tracker_->jobs.IsIdle()) return true;
  // Finished jobs waiting for a completion that a stopped thread will never
  // run do not touch the pipe; a job still to run on the worker does.
  return !thread_config_.is_running() && tracker_->runs_pending.load() == 0;
}

void EncryptHandlerPipe::ClearQueues() {
  write_.input.Drain();
  write_.output.Drain();
  read_.input.Drain();
  read_.output.Drain();
}

void EncryptHandlerPipe::ClearQueuesWhenIdle() {
  if (idle_.load() == 1) {
    ClearQueues();
    return;
  }
  SubmitPlainJob(nullptr, [this] { ClearQueuesWhenIdle(); });
}

void EncryptHandlerPipe::StopStackWorkers(StopList& stop_list, Stack& stack) {
  stopping_.store(true);
  // The stack runs the last step first: wait for the jobs, stop the pipes
  // below, empty the queues behind a last job and wait for it, then hand the
  // buffers to the clean-up.
  stack.Append([this, &stop_list, &stack] {
    // No job can touch the pipe any more, and neither the stack's thread nor
    // the pipes below queue anything once the stop has begun.
    ClearQueues();
    stop_list.push_back(write_.buffer.ToCleanup());
    stop_list.push_back(read_.buffer.ToCleanup());
    stack.RemoveTop();
  });
  stack.Append([this, &stack] {
    stack.Await();
    SubmitPlainJob(nullptr, [this] { ClearQueuesWhenIdle(); });
    stack.Append([this, &stack] {
      if (JobsDone()) stack.RemoveTop();
    });
  });
  stack.Append([this, &stop_list, &stack] {
    stack.Await();
    DataPipe::StopStackWorkers(stop_list, stack);
  });
  stack.Append([this, &stack] {
    if (JobsDone()) stack.RemoveTop();
  });
}

}  // namespace zuza
