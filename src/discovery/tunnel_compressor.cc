#include "discovery/tunnel_compressor.h"

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "base/log.h"
#include "core/run_context.h"
#include "jobs/worker_pool.h"
#include "net/arena_span.h"
#include "net/data_pipe_msg_thread_timer.h"
#include "net/data_pipe_thread_config.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// Both ends pass this version text to zlib's init calls.
constexpr char kZlibVersion[] = "1.2.7";
constexpr const char kCompressorContext[] = "TunnelCompressor";

bool IsFailedOrClosed(DataPipe::State state) { return state >= DataPipe::State::kFailed; }

uint64_t CompressBoundOf(uint64_t n) { return n + (n >> 12) + (n >> 14) + (n >> 25) + 13; }

// zlib counts its input in 32-bit units: larger spans go in pieces.
constexpr uint64_t kMaxZlibInput = uint64_t{1} << 30;

// Deflates the spans (total bytes in all) into out, one complete zlib
// stream. Z_OK on success, otherwise the failing zlib result (-1 for a
// stream that did not end).
int DeflateBatch(const TunnelCompressor::ArenaSpanList& spans, uint64_t total, ArenaSpan& out) {
  const uint64_t bound = CompressBoundOf(total);
  if (bound > std::numeric_limits<uInt>::max()) return Z_MEM_ERROR;
  z_stream stream{};
  int result = deflateInit_(&stream, Z_DEFAULT_COMPRESSION, kZlibVersion, static_cast<int>(sizeof(z_stream)));
  if (result != Z_OK) return result;
  out = ArenaSpan::NewHeap(bound);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(bound);

  uint64_t consumed = 0;
  result = Z_OK;
  for (const ArenaSpan& span : spans) {
    const bool last = consumed + span.size() >= total;
    uint64_t left = span.size();
    const uint8_t* next = span.data();
    // Every piece but the final one of the final span goes in without
    // flushing; the final piece finishes the stream.
    do {
      const uint64_t piece = std::min(left, kMaxZlibInput);
      stream.next_in = const_cast<Bytef*>(next);
      stream.avail_in = static_cast<uInt>(piece);
      next += piece;
      left -= piece;
      const int flush = last && left == 0 ? Z_FINISH : Z_NO_FLUSH;
      if (flush == Z_NO_FLUSH && piece == 0) break;
      // The output holds the whole bound, so each call either progresses or
      // ends; a call that can make no progress (Z_BUF_ERROR) stops the loop.
      do {
        result = deflate(&stream, flush);
      } while (result == Z_OK && (stream.avail_in > 0 || flush == Z_FINISH) && stream.avail_out > 0);
      if (result != Z_OK && result != Z_STREAM_END) break;
    } while (left > 0);
    consumed += span.size();
    if (last || (result != Z_OK && result != Z_STREAM_END)) break;
  }
  if (result == Z_STREAM_END) {
    out.Truncate(stream.total_out);
    result = Z_OK;
  } else {
    if (result == Z_OK) result = -1;
    out.Release();
  }
  deflateEnd(&stream);
  return result;
}

// Inflates one complete zlib stream into chunks of at least
// kMinInflateChunk bytes. Z_OK on success; anything else is a failure
// (a stream that ends early, corrupt data, or output past the bound).
int InflatePayload(const ArenaSpan& payload, TunnelCompressor::ArenaSpanList& out, uint64_t& total) {
  z_stream stream{};
  int result = inflateInit_(&stream, kZlibVersion, static_cast<int>(sizeof(z_stream)));
  if (result != Z_OK) return result;
  const uint64_t chunk_size = std::max<uint64_t>(payload.size(), TunnelCompressor::kMinInflateChunk);
  stream.next_in = payload.data();
  stream.avail_in = static_cast<uInt>(payload.size());
  ArenaSpan chunk;
  for (;;) {
    if (chunk.empty() || stream.avail_out == 0) {
      if (!chunk.empty()) {
        total += chunk.size();
        out.push_back(std::move(chunk));
      }
      // Inflation has no natural bound: a small payload may expand without
      // end, so the output stops at the packet bound.
      if (total >= TunnelCompressor::kMaxInflatedLength) {
        result = Z_DATA_ERROR;
        break;
      }
      chunk = ArenaSpan::NewHeap(chunk_size);
      stream.next_out = chunk.data();
      stream.avail_out = static_cast<uInt>(chunk_size);
    }
    result = inflate(&stream, Z_FINISH);
    if (result == Z_STREAM_END) {
      const uint64_t produced = chunk_size - stream.avail_out;
      if (produced > 0) {
        chunk.Truncate(produced);
        total += produced;
        out.push_back(std::move(chunk));
      }
      result = Z_OK;
      break;
    }
    // More output room is needed: go on with a new chunk. Room left over
    // means the input ran out before the stream ended.
    if ((result == Z_OK || result == Z_BUF_ERROR) && stream.avail_out == 0) continue;
    if (result == Z_OK) result = Z_BUF_ERROR;
    break;
  }
  inflateEnd(&stream);
  return result;
}

}  // namespace

// ---- Jobs ----
//
// Each job refers to its compressor until its completion ran; one that is
// destroyed before (the pool stopped, or refused it) closes the compressor.
// Destruction unrun happens on the thread that stops the pool or posted the
// job, the compressor's own thread.

// The reference to the compressor that every job below keeps, as above.
class TunnelCompressor::OwnedJob : public Worker::Job {
 public:
  explicit OwnedJob(TunnelCompressor* owner) : owner_(owner) {}
  ~OwnedJob() override {
    if (owner_) owner_->OnJobLost();
  }

 protected:
  // For the completion: the job no longer counts as lost.
  TunnelCompressor* TakeOwner() { return std::exchange(owner_, nullptr); }

 private:
  TunnelCompressor* owner_;
};

class TunnelCompressor::CompressJob final : public OwnedJob {
 public:
  CompressJob(TunnelCompressor* owner, ArenaSpanList&& batch, uint64_t length)
      : OwnedJob(owner), batch_(std::move(batch)), length_(length) {}

  bool Run() override {
    // The written spans are only read here: they may come from the upper
    // layer's span allocator, whose uses must be dropped on its own thread,
    // so they go with the job after its completion.
    result_ = DeflateBatch(batch_, length_, output_);
    return true;
  }
  void Complete() override { TakeOwner()->OnCompressed(result_, std::move(output_)); }

 private:
  ArenaSpanList batch_;
  uint64_t length_;
  ArenaSpan output_;
  int result_ = Z_STREAM_ERROR;
};

class TunnelCompressor::UnCompressJob final : public OwnedJob {
 public:
  UnCompressJob(TunnelCompressor* owner, ArenaSpan&& payload)
      : OwnedJob(owner), payload_(std::move(payload)) {}

  bool Run() override {
    result_ = InflatePayload(payload_, spans_, total_);
    payload_.Release();
    if (result_ != Z_OK) spans_.clear();
    return true;
  }
  void Complete() override { TakeOwner()->OnUncompressed(result_, std::move(spans_)); }

 private:
  ArenaSpan payload_;
  ArenaSpanList spans_;
  uint64_t total_ = 0;
  int result_ = Z_STREAM_ERROR;
};

class TunnelCompressor::CompressPlainJob final : public OwnedJob {
 public:
  using Function = std::function<void(ArenaSpan&&)>;

  CompressPlainJob(TunnelCompressor* owner, ArenaSpan&& span, Function function)
      : OwnedJob(owner), span_(std::move(span)), function_(std::move(function)) {}

  bool Run() override { return true; }
  void Complete() override {
    TakeOwner();
    function_(std::move(span_));
  }

 private:
  ArenaSpan span_;
  Function function_;
};

// ---- Construction ----

TunnelCompressor::TunnelCompressor(std::shared_ptr<RunContext> run_context)
    : TunnelCompressor(std::move(run_context), DataPipeThreadConfig::GetDefaultConfig()) {}

TunnelCompressor::TunnelCompressor(std::shared_ptr<RunContext> run_context, const DataPipeThreadConfig& config)
    : run_context_(std::move(run_context)),
      jobs_(run_context_ ? run_context_->worker_pool() : nullptr),
      incoming_sequence_(std::make_shared<Worker::JobSequence>()),
      outgoing_sequence_(std::make_shared<Worker::JobSequence>()) {
  FATAL_ASSERT(run_context_ && run_context_->settings());
  SetTimer(std::make_shared<DataPipeMsgThreadTimer>(config));
}

TunnelCompressor::~TunnelCompressor() {
  // The jobs hold this compressor and its counter.
  FATAL_ASSERT(jobs_.IsIdle());
}

// ---- Going down ----

bool TunnelCompressor::Write(DataPipe*, ArenaSpan&& span) {
  batch_length_ += span.size();
  batch_.push_back(std::move(span));
  Flush(false);
  return true;
}

void TunnelCompressor::OnTimer() { Flush(true); }

void TunnelCompressor::Flush(bool force) {
  const uint64_t now = GetMonotonicMicroseconds();
  if (batch_length_ == 0) return;
  if (!force) {
    const TransferSettings& settings = *run_context_->settings();
    const uint64_t delay_size = std::min<uint64_t>(
        static_cast<uint64_t>(std::max<int32_t>(settings.Get<int32_t>(kTunnelCompressDelaySize), 0)), kMaxBatchLength);
    const uint64_t delay_time =
        static_cast<uint64_t>(std::max<int32_t>(settings.Get<int32_t>(kTunnelCompressDelayTime), 0));
    if (batch_length_ < delay_size && now - last_compress_time_ < delay_time) {
      SetTimerIntervalMicros(delay_time);
      return;
    }
  }
  SetTimerIntervalMicros(0);
  ArenaSpanList batch = std::move(batch_);
  batch_.clear();
  const uint64_t length = std::exchange(batch_length_, 0);
  last_compress_time_ = now;
  Submit(Worker::JobPtr(new CompressJob(this, std::move(batch), length)), outgoing_sequence_);
}

void TunnelCompressor::OnCompressed(int result, ArenaSpan&& output) {
  DataPipe* below = lower();
  if (!below) return;
  if (result != Z_OK) {
    RaiseCompressionError("failed to compress outgoing data");
    return;
  }
  // Once this pipe has ended, later packets have nowhere to go.
  if (IsFailedOrClosed(state())) return;
  const TunnelPacketHeaderV2 header(TunnelPacketKind::kCompressed, 0, static_cast<uint32_t>(output.size()));
  below->Write(this, header.ToSpan());
  below->Write(this, std::move(output));
}

void TunnelCompressor::SetState(DataPipe* from, State state, const DataPipeError& error) {
  // The bytes written before the change must leave ahead of it.
  Flush(true);
  auto apply = [this, from, state, error](ArenaSpan&&) { DataPipe::SetState(from, state, error); };
  if (!Submit(Worker::JobPtr(new CompressPlainJob(this, ArenaSpan(), apply)), outgoing_sequence_)) {
    DataPipe::SetState(from, state, error);
  }
}

// ---- Going up ----

void TunnelCompressor::DataPipeOnData(DataPipe*, ArenaSpan&& span) {
  if (stream_broken_) return;
  receive_queue_.Append(std::move(span));
  for (;;) {
    if (!header_read_) {
      if (receive_queue_.bytes() < TunnelPacketHeaderV2::kSize) return;
      uint8_t raw[TunnelPacketHeaderV2::kSize];
      receive_queue_.Read(raw, sizeof raw);
      header_ = TunnelPacketHeaderV2(std::span<const uint8_t, TunnelPacketHeaderV2::kSize>(raw));
      const uint32_t total = header_.GetTotalLength();
      if (total < TunnelPacketHeaderV2::kSize || total > kMaxPacketLength) {
        stream_broken_ = true;
        receive_queue_.Clear();
        DataPipeError error;
        error.InitWithText(VAVO_ERROR::SE_NET_STREAM_ERROR, kCompressorContext, "received invalid packet");
        RaiseError(error);
        return;
      }
      header_read_ = true;
    }
    const uint32_t payload_length = header_.GetPayloadLength();
    if (receive_queue_.bytes() < payload_length) return;
    // Room for the header in front, so a plain packet goes up whole.
    ArenaSpan packet = ArenaSpan::NewHeap(uint64_t{payload_length} + TunnelPacketHeaderV2::kSize);
    packet.Consume(TunnelPacketHeaderV2::kSize);
    receive_queue_.Read(packet.data(), payload_length);
    header_read_ = false;
    if (header_.GetKind() == static_cast<uint8_t>(TunnelPacketKind::kCompressed)) {
      Submit(Worker::JobPtr(new UnCompressJob(this, std::move(packet))), incoming_sequence_);
    } else {
      header_.PrependTo(packet);
      auto hand_up = [this](ArenaSpan&& whole) {
        if (DataPipe* above = upper(); above && !IsFailedOrClosed(state())) {
          above->DataPipeOnData(this, std::move(whole));
        }
      };
      Submit(Worker::JobPtr(new CompressPlainJob(this, std::move(packet), hand_up)), incoming_sequence_);
    }
    if (stream_broken_ || IsFailedOrClosed(state())) return;
  }
}

void TunnelCompressor::OnUncompressed(int result, ArenaSpanList&& spans) {
  if (result != Z_OK) {
    RaiseCompressionError("failed to uncompress incoming data");
    return;
  }
  for (ArenaSpan& span : spans) {
    // Re-read each time: a receiver may end the stack while it takes data.
    DataPipe* above = upper();
    if (!above || IsFailedOrClosed(state())) return;
    above->DataPipeOnData(this, std::move(span));
  }
}

void TunnelCompressor::DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) {
  auto apply = [this, from, state, error](ArenaSpan&&) { DataPipe::DataPipeOnState(from, state, error); };
  if (!Submit(Worker::JobPtr(new CompressPlainJob(this, ArenaSpan(), apply)), incoming_sequence_)) {
    DataPipe::DataPipeOnState(from, state, error);
  }
}

// ---- Jobs and errors ----

bool TunnelCompressor::Submit(Worker::JobPtr job, const std::shared_ptr<Worker::JobSequence>& sequence) {
  if (jobs_.PostOrdered(job, sequence)) return true;
  job.reset();
  return false;
}

void TunnelCompressor::OnJobLost() {
  DataPipeError error;
  error.InitWithText(VAVO_ERROR::SE_SHUTTING_DOWN, kCompressorContext, "");
  DataPipe::SetState(nullptr, State::kClosed, error);
}

void TunnelCompressor::RaiseCompressionError(const char* message) {
  DataPipeError error;
  error.InitWithText(VAVO_ERROR::SE_NET_COMPRESSION_ERROR, kCompressorContext, message);
  RaiseError(error);
}

// ---- Teardown ----

void TunnelCompressor::StopStackWorkers(StopList& stop_list, Stack& stack) {
  // The steps run last first: wait for the jobs, stop the layers below
  // (their steps run above this one's), then wait for the jobs again.
  auto wait_idle = [this, &stack] {
    if (jobs_.IsIdle()) stack.RemoveTop();
  };
  stack.Append(wait_idle);
  stack.Append([this, &stop_list, &stack] {
    stack.Await();
    DataPipe::StopStackWorkers(stop_list, stack);
  });
  stack.Append(wait_idle);
}

}  // namespace zuza
