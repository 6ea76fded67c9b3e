#pragma once
// EncryptHandlerPipe: the layer of a connection stack that encrypts what goes
// down and decrypts what comes up, with one EncryptHandler. The handler never
// runs on the stack's thread: every call into it happens in a job on one
// worker of the run context's pool, fixed at construction, and the results
// come back to the stack's thread through the job's completion.
//
// What must hold:
// - Bytes keep their order in both directions. At most one EncryptionJob of
//   the pipe is queued or running (the idle flag), and jobs of one worker run
//   and complete in submission order.
// - Written bytes wait in the write input queue until the handler's
//   handshake is done; received bytes always go to the handler, which drives
//   its handshake with them.
// - A state change travels through the layer only after the data queued
//   before it: it is carried by a plain job behind the encryption jobs, and
//   while an encryption job is still in flight when it completes, it queues
//   itself again behind that job.
// - An accepted connection starts without a handler; the first received
//   bytes choose it (EncryptHandler::CreateIncoming), and the handler reads
//   them from the start.
// - After SetPassThrough everything passes untouched, without jobs.
//
// Threads: Write, DataPipeOnData, SetState, DataPipeOnState, ConnectionIdle
// and SetPassThrough on the stack's thread (given by the thread
// configuration), which also runs every completion. The four queues are each
// single-producer single-consumer between that thread and the pipe's worker.
// StopStackWorkers and the stop steps run on the connection pool's clean-up
// thread; they only read the job counters and the thread's running state,
// submit a job, or clear the queues once no job can touch them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/bytevector.h"
#include "encryption/encrypt_pipe_direction.h"
#include "net/data_pipe.h"

namespace zuza {

class EncryptHandler;
class EncryptionJob;
class RunContext;
struct DataPipeThreadConfig;
struct EncryptJobTracker;

class EncryptHandlerPipe final : public DataPipe {
 public:
  // The run context's worker pool must exist. A null handler: an accepted
  // connection whose handler the first received bytes choose. The thread
  // configuration outlives the pipe.
  EncryptHandlerPipe(std::shared_ptr<RunContext> run_context, std::unique_ptr<EncryptHandler> handler,
                     const DataPipeThreadConfig& thread_config);
  // Every queue must be empty and neither buffer may hold spans (the stop
  // steps see to it); anything else stops the process.
  ~EncryptHandlerPipe() override;

  void StopStackWorkers(StopList& stop_list, Stack& stack) override;
  void SetState(DataPipe* from, State state, const DataPipeError& error) override;
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override;
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override;
  void ConnectionIdle() override;
  // Accepted (true) always, also when dropped after the stop has begun; in
  // pass-through the lower pipe's answer.
  bool Write(DataPipe* from, ArenaSpan&& span) override;

  // From now on everything passes untouched; what is queued stays queued.
  void SetPassThrough();

  // Run once on the stack's thread when the handshake has completed, the
  // handler's checks of the peer passed included, before the bytes that came
  // with it go up. A connection's "connected" from below means only that the
  // transport is up; an owner that must not trust the peer before these
  // checks waits for this. Set before the connection starts.
  void SetHandshakeDoneCallback(std::function<void()> callback);

  // Stack's thread.
  bool IsHandshakeDone() const { return handshake_done_; }
  bool HasHandler() const { return handler_ != nullptr; }
  // Null until chosen. Read only between jobs: completions and state changes
  // reach the stack's thread with no job of the pipe in flight.
  const EncryptHandler* handler() const { return handler_.get(); }
  EncryptHandler* handler() { return handler_.get(); }
  int64_t worker_index() const { return worker_index_; }

 private:
  // With the idle flag taken.
  void AddEncryptJob();
  void OnEncryptJobComplete(EncryptionJob& job);
  bool HasWork();
  void ScheduleNext();
  // Takes the idle flag (1 to 0); false when a job holds it.
  bool TakeIdle();
  // A job without data behind the pipe's earlier jobs; false when the pool
  // refused it (the functions are then dropped).
  bool SubmitPlainJob(std::function<void()> run, std::function<void()> complete);
  // Chooses the handler of an accepted connection from the bytes so far.
  void DecideHandler(const ArenaSpan& span);
  void ReportSlowPaths();
  void ClearQueues();
  // A stop step's waiting condition: no job of the pipe remains, or the
  // stack's thread has gone and no job can touch the pipe any more.
  bool JobsDone() const;
  // Stack's thread, during the stop: empties the queues once no encryption
  // job is in flight.
  void ClearQueuesWhenIdle();
  // Stack's thread: applies a state change from above once the spans written
  // before it (written_queued_ then: target) have gone down, or once no job
  // is in flight to move them; otherwise queues itself behind the next job.
  void SetStateAfterWrites(DataPipe* from, State state, const DataPipeError& error, uint64_t target);
  // Stack's thread: applies a state change from below once no job is in
  // flight, so the bytes received before it are passed up first.
  void OnStateAfterReads(DataPipe* from, State state, const DataPipeError& error);
  // Stack's thread, between jobs: the error an end from below passes up. An
  // errorless end before the handler's handshake is complete is the
  // handshake's failure: the peer's refusal must reach whoever reports it.
  DataPipeError EndErrorFromBelow(const DataPipeError& error) const;

  std::shared_ptr<RunContext> run_context_;
  std::unique_ptr<EncryptHandler> handler_;
  // The first received bytes of an accepted connection, until they decide.
  ByteVector undecided_;
  int64_t last_statistics_ns_ = 0;
  std::shared_ptr<EncryptJobTracker> tracker_;
  // 1: no EncryptionJob of the pipe is queued, running or completing.
  std::atomic<uint32_t> idle_{1};
  EncryptPipeDirection write_;
  EncryptPipeDirection read_;
  bool handshake_done_ = false;
  // Set on the clean-up thread, read on the stack's thread.
  std::atomic<bool> stopping_{false};
  int64_t worker_index_ = 0;
  const DataPipeThreadConfig& thread_config_;
  bool pass_through_ = false;
  std::function<void()> on_handshake_done_;
  // Stack's thread: spans queued by Write, and spans the completed passes
  // handed to the handler. A state change from above waits until the spans
  // written before it have been encrypted and passed down.
  uint64_t written_queued_ = 0;
  uint64_t written_encrypted_ = 0;
};

}  // namespace zuza
