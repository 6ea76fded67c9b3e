#pragma once
// EncryptionJob: one pass of an encryption pipe's handler on the pipe's
// worker. It decrypts the received spans waiting in the read direction, then
// either advances the handshake (while it is not done) or encrypts the
// written spans waiting in the write direction, and leaves what the handler
// made in the directions' output queues. Each direction stops taking spans
// once more than kPassLimit bytes were taken, so a busy connection yields
// its worker between passes. The completion then runs on the stack's thread.
//
// The job is the handler's return pipe during the pass: handler output is
// copied into the directions' arena buffers, contiguous appends merged into
// one span.
//
// Threads: made on the stack's thread, run on the pipe's worker, completed on
// the stack's thread. Only one EncryptionJob of a pipe exists at a time, so
// the handler is never used by two threads at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "encryption/encrypt_handler_return_pipe.h"
#include "encryption/encrypt_job_tracker.h"
#include "platform/data_pipe_error.h"

namespace zuza {

class EncryptHandler;
struct EncryptPipeDirection;

class EncryptionJob final : public EncryptPipeJob, public EncryptHandlerReturnPipe {
 public:
  // More than this many bytes taken from one direction ends its pass.
  static constexpr uint64_t kPassLimit = 0x9FFFFF;

  using Completion = std::function<void(EncryptionJob&)>;

  EncryptionJob(std::shared_ptr<EncryptJobTracker> tracker, int64_t worker_index, EncryptHandler& handler,
                EncryptPipeDirection& write, EncryptPipeDirection& read, Completion completion,
                bool handshake_pending);

  // Calls the completion with the job, then lets go of it (and of the pipe it
  // refers to).
  void Complete() override;

  void SendToPeer(std::span<const uint8_t> bytes) override;
  void DeliverPlain(std::span<const uint8_t> bytes) override;
  std::span<uint8_t> RoomForPeer(size_t count) override;
  std::span<uint8_t> RoomForPlain(size_t count) override;
  // The job's error becomes a copy of the handler's.
  void TakeError() override;

  const DataPipeError& error() const { return error_; }
  bool handshake_pending() const { return handshake_pending_; }
  bool handshake_result() const { return handshake_result_; }
  // The written spans this pass handed to the handler.
  uint64_t written_spans() const { return written_spans_; }

 protected:
  void RunOnWorker() override;

 private:
  void DecryptReceived();
  void EncryptWritten();

  EncryptHandler& handler_;
  EncryptPipeDirection& write_;
  EncryptPipeDirection& read_;
  Completion completion_;
  const bool handshake_pending_;
  DataPipeError error_;
  bool handshake_result_ = false;
  uint64_t written_spans_ = 0;
};

}  // namespace zuza
