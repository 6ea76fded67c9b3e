#pragma once
// TunnelCompressor: the layer under a TunnelConnection that carries the
// tunnel's byte stream as zlib streams. Going down, everything written is
// held in a batch; a batch goes out as one compressed packet (a V2 tunnel
// header of kind 6, id 0, then one complete zlib stream) once it is large
// enough, once a write comes long enough after the last compression, or
// when the timer fires. Going up, compressed packets are inflated and their
// bytes handed up; packets of other kinds are handed up unchanged, so the
// tunnel above sees exactly the stream the other end's tunnel wrote.
//
// Threads: every pipe operation, the timer and the job completions run on
// one thread (the core message thread with the default config); deflate
// and inflate run on the worker pool, each job on its own buffers. Each
// direction has its own job sequence, so the completions of one direction
// run in submission order; state changes travel in the same sequence as
// the data, behind everything submitted before them. No lock.
//
// Ownership: the stack's stop steps keep the layers below alive until no
// job of this compressor is left; a compressor is destroyed only then.

#include <cstdint>
#include <memory>
#include <vector>

#include "discovery/span_view_queue.h"
#include "discovery/tunnel_packet_header.h"
#include "jobs/job_counter.h"
#include "net/data_pipe.h"

namespace zuza {

class ArenaSpan;
class RunContext;
struct DataPipeThreadConfig;

class TunnelCompressor : public DataPipe {
 public:
  using ArenaSpanList = std::vector<ArenaSpan>;

  // Received packets whose total length is above this are refused, and no
  // compressed packet inflates to more than this.
  static constexpr uint32_t kMaxPacketLength = 64 * 1024 * 1024;
  static constexpr uint64_t kMaxInflatedLength = 64 * 1024 * 1024;
  // A batch goes out at this size whatever the delay size setting says.
  static constexpr uint64_t kMaxBatchLength = 16 * 1024 * 1024;
  // Inflated output is handed up in chunks of at least this size.
  static constexpr uint64_t kMinInflateChunk = 16384;

  // The run context gives the settings (tunnel_compress_delay_size and
  // tunnel_compress_delay_time, read at every decision) and the worker
  // pool; its jobs complete on the pool's default completion queue, which
  // must be drained on the thread of the timer's config.
  explicit TunnelCompressor(std::shared_ptr<RunContext> run_context);
  // As above, with the timer on the config's thread; the config outlives
  // the compressor.
  TunnelCompressor(std::shared_ptr<RunContext> run_context, const DataPipeThreadConfig& config);
  // No job may be left (the stop steps wait for that).
  ~TunnelCompressor() override;

  // Compresses the held batch: at once with force, otherwise only when the
  // batch is large enough or the delay has passed since the last
  // compression (else the timer is armed).
  void Flush(bool force);
  // True when no job of this compressor is unfinished.
  bool IsIdle() const { return jobs_.IsIdle(); }
  uint64_t batch_length() const { return batch_length_; }

  // DataPipe.
  void StopStackWorkers(StopList& stop_list, Stack& stack) override;
  // From above: the held batch is compressed first, then the change is
  // queued behind the outgoing work.
  void SetState(DataPipe* from, State state, const DataPipeError& error) override;
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override;
  // From below: queued behind the incoming work.
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override;
  void OnTimer() override;
  // Takes the span into the batch; always reports success.
  bool Write(DataPipe* from, ArenaSpan&& span) override;

 private:
  class OwnedJob;
  class CompressJob;
  class UnCompressJob;
  class CompressPlainJob;
  friend class OwnedJob;
  friend class CompressJob;
  friend class UnCompressJob;
  friend class CompressPlainJob;

  // Queues the job in the sequence; a refused job is destroyed unrun,
  // which closes the compressor. False when refused.
  bool Submit(Worker::JobPtr job, const std::shared_ptr<Worker::JobSequence>& sequence);
  void OnCompressed(int result, ArenaSpan&& output);
  void OnUncompressed(int result, ArenaSpanList&& spans);
  // A job went away without its completion: the pool stopped or refused it.
  void OnJobLost();
  void RaiseCompressionError(const char* message);

  std::shared_ptr<RunContext> run_context_;
  JobCounter jobs_;
  std::shared_ptr<Worker::JobSequence> incoming_sequence_;
  std::shared_ptr<Worker::JobSequence> outgoing_sequence_;
  uint64_t last_compress_time_ = 0;  // monotonic microseconds

  SpanViewQueue receive_queue_;
  TunnelPacketHeaderV2 header_{TunnelPacketKind::kCompressed, 0, 0};
  bool header_read_ = false;
  // Set once the incoming stream could not be framed; later bytes are dropped.
  bool stream_broken_ = false;

  ArenaSpanList batch_;
  uint64_t batch_length_ = 0;
};

}  // namespace zuza
