#include "encryption/encryption_job.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "encryption/encrypt_handler.h"
#include "encryption/encrypt_pipe_direction.h"
#include "net/arena_span.h"
#include "utp3/in_mem_log.h"

namespace zuza {

namespace {

// Takes spans from the front of the queue until more than the pass limit
// was taken. The reader is let go before the handler runs, so the stack's
// thread never waits for a pass when the queue's ring must grow.
std::vector<ArenaSpan> TakePass(ArenaSpanQueue& queue) {
  std::vector<ArenaSpan> spans;
  uint64_t taken = 0;
  ArenaSpanQueue::Reader reader(queue);
  while (reader.HasMore() && taken <= EncryptionJob::kPassLimit) {
    spans.push_back(reader.Take());
    reader.Next();
    taken += spans.back().size();
  }
  reader.Finish();
  return spans;
}

void AppendTo(ArenaPipeBuffer& buffer, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  std::memcpy(buffer.Append(bytes.size()), bytes.data(), bytes.size());
}

}  // namespace

EncryptionJob::EncryptionJob(std::shared_ptr<EncryptJobTracker> tracker, int64_t worker_index,
                             EncryptHandler& handler, EncryptPipeDirection& write, EncryptPipeDirection& read,
                             Completion completion, bool handshake_pending)
    : EncryptPipeJob(std::move(tracker), worker_index),
      handler_(handler),
      write_(write),
      read_(read),
      completion_(std::move(completion)),
      handshake_pending_(handshake_pending) {}

void EncryptionJob::Complete() {
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  completion(*this);
}

void EncryptionJob::SendToPeer(std::span<const uint8_t> bytes) { AppendTo(write_.buffer, bytes); }

void EncryptionJob::DeliverPlain(std::span<const uint8_t> bytes) { AppendTo(read_.buffer, bytes); }

std::span<uint8_t> EncryptionJob::RoomForPeer(size_t count) {
  if (count == 0) return {};
  return {write_.buffer.Append(count), count};
}

std::span<uint8_t> EncryptionJob::RoomForPlain(size_t count) {
  if (count == 0) return {};
  return {read_.buffer.Append(count), count};
}

void EncryptionJob::TakeError() { error_ = handler_.GetError(); }

void EncryptionJob::RunOnWorker() {
  DecryptReceived();
  Utp3::InMemLog& trace = Utp3::InMemLog::Global();
  if (trace.IsOn())
    trace.Record("EH:read dequeue", "this;count", reinterpret_cast<uintptr_t>(this), read_.buffer.SpanCount());
  read_.output.PushAll(read_.buffer);
  // Written bytes wait until the handshake is done; received bytes drive it.
  if (handshake_pending_) {
    handshake_result_ = handler_.Handshake(*this);
  } else {
    EncryptWritten();
    if (trace.IsOn())
      trace.Record("EH:write dequeue", "this;count", reinterpret_cast<uintptr_t>(this), write_.buffer.SpanCount());
  }
  write_.output.PushAll(write_.buffer);
}

void EncryptionJob::DecryptReceived() {
  std::vector<ArenaSpan> spans = TakePass(read_.input);
  for (ArenaSpan& span : spans) {
    uint64_t delivered = 0;
    const bool any = handler_.Decrypt(std::span<const uint8_t>(span.data(), span.size()), delivered, *this);
    span.Release();
    if (any) continue;
    TakeError();
    if (error_.code == VAVO_ERROR::SE_NO_ERROR) continue;
    // The connection ends with this error: nothing received is read again.
    spans.clear();
    read_.input.Drain();
    return;
  }
}

void EncryptionJob::EncryptWritten() {
  std::vector<ArenaSpan> spans = TakePass(write_.input);
  written_spans_ = spans.size();
  for (ArenaSpan& span : spans) {
    handler_.Encrypt(std::span<const uint8_t>(span.data(), span.size()), *this);
    span.Release();
  }
}

}  // namespace zuza
