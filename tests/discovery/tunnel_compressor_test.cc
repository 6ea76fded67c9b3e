// The compressing layer on the test's own thread: a real worker pool runs
// deflate and inflate, its completions are drained here, and the layer's
// timer sits on a timer list ticked after moving a fake clock.

#include "discovery/tunnel_compressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/run_context.h"
#include "discovery/tunnel_harness.h"
#include "discovery/tunnel_packet_header.h"
#include "jobs/worker_pool.h"
#include "net/arena_span.h"
#include "net/data_pipe_thread_config.h"
#include "net/in_proc_stack.h"
#include "platform/clock_cache.h"
#include "platform/timer_list.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zuza {
// Named, not anonymous: the unity build joins this file with the tunnel's tests.
namespace compressor_test {

// The top of the stack: keeps every span handed up, and the order of data
// and state changes.
class TopPipe : public DataPipe {
 public:
  void DataPipeOnData(DataPipe*, ArenaSpan&& span) override {
    sizes.push_back(span.size());
    received.append(reinterpret_cast<const char*>(span.data()), span.size());
    events.push_back("data");
    span.Release();
  }
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override {
    events.push_back("state " + std::to_string(static_cast<int>(state)));
    DataPipe::DataPipeOnState(from, state, error);
  }

  std::vector<uint64_t> sizes;
  std::string received;
  std::vector<std::string> events;
};

// The bottom: a WirePipe that also notes when a state change reaches it.
class OrderWire : public WirePipe {
 public:
  void SetState(DataPipe* from, State state, const DataPipeError& error) override {
    if (state >= State::kFailed) state_at_write.push_back(written.size());
    DataPipe::SetState(from, state, error);
  }
  std::vector<size_t> state_at_write;  // writes seen when a failure or close arrived
};

std::string Pattern(size_t n, uint32_t seed = 1) {
  std::string bytes(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    // Words from a small alphabet: compressible, but not trivially.
    if (i % 8 == 0) x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>('a' + ((x >> ((i % 8) * 2)) & 15));
  }
  return bytes;
}

std::string Deflate(const std::string& bytes) {
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                      bytes.size(), Z_DEFAULT_COMPRESSION),
            Z_OK);
  out.resize(size);
  return out;
}

std::string Packet(uint8_t kind, uint32_t id, const std::string& payload) {
  ByteVector header;
  TunnelPacketHeaderV2(static_cast<TunnelPacketKind>(kind), id, static_cast<uint32_t>(payload.size())).AppendTo(header);
  return std::string(reinterpret_cast<const char*>(header.data()), header.size()) + payload;
}

std::string RawHeader(uint8_t kind, uint32_t total_length) {
  std::string header(10, '\0');
  header[0] = 2;
  for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<char>(total_length >> (24 - 8 * i));
  header[5] = static_cast<char>(kind);
  return header;
}

// Splits a wire stream into its packets: (kind, id, payload).
struct WirePacket {
  uint8_t version;
  uint8_t kind;
  uint32_t id;
  std::string payload;
};

std::vector<WirePacket> SplitPackets(const std::string& stream) {
  std::vector<WirePacket> packets;
  size_t at = 0;
  while (at + 10 <= stream.size()) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(stream[at + i]); };
    const uint32_t total = uint32_t{byte(1)} << 24 | uint32_t{byte(2)} << 16 | uint32_t{byte(3)} << 8 | byte(4);
    const uint32_t id = uint32_t{byte(6)} << 24 | uint32_t{byte(7)} << 16 | uint32_t{byte(8)} << 8 | byte(9);
    if (total < 10 || at + total > stream.size()) break;
    packets.push_back({byte(0), byte(5), id, stream.substr(at + 10, total - 10)});
    at += total;
  }
  EXPECT_EQ(at, stream.size()) << "the stream ends inside a packet";
  return packets;
}

class TunnelCompressorTest : public ::testing::Test {
 protected:
  TunnelCompressorTest() {
    config_.add_timer = [this](std::shared_ptr<Timer> timer) { timers_.Add(std::move(timer)); };
    RefreshClockCache();
    pool_ = std::make_shared<WorkerPool>(4);
    queue_ = pool_->RegisterCompletionQueue([this] {
      std::lock_guard lock(mutex_);
      ++wakes_;
      wake_.notify_all();
    });
    pool_->SetDefaultCompletionQueue(queue_);
    context_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
    context_->set_worker_pool(pool_);

    auto compressor = std::make_unique<TunnelCompressor>(context_, config_);
    compressor_ = compressor.get();
    auto wire = std::make_unique<OrderWire>();
    wire->Connect();
    wire_ = wire.get();
    DataPipe::Attach(*compressor, std::move(wire));
    top_ = std::make_unique<TopPipe>();
    DataPipe::Attach(*top_, std::move(compressor));
  }

  ~TunnelCompressorTest() override {
    if (top_) {
      StopStack(std::move(top_), [this] { Drain(); });
    }
    pool_->Stop();
    pool_->UnregisterCompletionQueue(queue_);
  }

  // Completes what the pool has finished; waits a little for more.
  void Drain() {
    std::unique_lock lock(mutex_);
    const uint64_t seen = wakes_;
    lock.unlock();
    pool_->ProcessCompletions(queue_);
    lock.lock();
    wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return wakes_ != seen; });
  }

  // Drains completions until the condition holds.
  bool WaitFor(const std::function<bool()>& condition) {
    for (int round = 0; round < 2000; ++round) {
      pool_->ProcessCompletions(queue_);
      if (condition()) return true;
      Drain();
    }
    return condition();
  }

  // Waits for every job of the compressor.
  bool Settle() { return WaitFor([this] { return compressor_->IsIdle(); }); }

  void Write(const std::string& bytes) { EXPECT_TRUE(top_->lower()->Write(top_.get(), SpanOf(bytes))); }
  void Deliver(const std::string& bytes) { compressor_->DataPipeOnData(wire_, SpanOf(bytes)); }

  void AdvanceMicros(uint64_t micros) {
    clock_.AdvanceMicroseconds(micros);
    RefreshClockCache();
    timers_.Tick();
  }

  // The payloads of the compressed packets on the wire, inflated.
  std::vector<std::string> InflatedWirePackets() {
    std::vector<std::string> out;
    for (const WirePacket& packet : SplitPackets(wire_->stream)) {
      EXPECT_EQ(packet.version, 2);
      EXPECT_EQ(packet.kind, 6);
      EXPECT_EQ(packet.id, 0u);
      std::string inflated(1 << 20, '\0');
      uLongf size = inflated.size();
      EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                           reinterpret_cast<const Bytef*>(packet.payload.data()), packet.payload.size()),
                Z_OK);
      inflated.resize(size);
      out.push_back(inflated);
    }
    return out;
  }

  FakeClock clock_;
  TimerList timers_{0};
  DataPipeThreadConfig config_;
  std::shared_ptr<WorkerPool> pool_;
  uint32_t queue_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t wakes_ = 0;
  std::shared_ptr<RunContext> context_;
  std::unique_ptr<TopPipe> top_;
  TunnelCompressor* compressor_ = nullptr;
  OrderWire* wire_ = nullptr;
};

TEST_F(TunnelCompressorTest, EveryPacketOnTheWireIsAZlibStreamThatPythonInflates) {
  std::string sent;
  for (int i = 0; i < 6; ++i) {
    const std::string part = Pattern(30000 + i * 7000, i + 1);
    sent += part;
    Write(part);
    AdvanceMicros(4000);
  }
  AdvanceMicros(20000);
  ASSERT_TRUE(Settle());
  ASSERT_GE(SplitPackets(wire_->stream).size(), 2u);
  std::string joined;
  for (const std::string& part : InflatedWirePackets()) joined += part;
  EXPECT_EQ(joined, sent);

  // An independent reader: python's zlib inflates every payload on its own.
  TempDir dir;
  const std::string wire_path = dir.path() + "/wire.bin";
  const std::string sent_path = dir.path() + "/sent.bin";
  {
    FILE* file = std::fopen(wire_path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(wire_->stream.data(), 1, wire_->stream.size(), file);
    std::fclose(file);
    file = std::fopen(sent_path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(sent.data(), 1, sent.size(), file);
    std::fclose(file);
  }
  const std::string script =
      "import sys, zlib, struct\n"
      "w = open(sys.argv[1], 'rb').read(); s = open(sys.argv[2], 'rb').read()\n"
      "out = b''; at = 0; n = 0\n"
      "while at < len(w):\n"
      "    ver, total, kind, cid = struct.unpack('>BIBI', w[at:at+10])\n"
      "    assert ver == 2 and kind == 6 and cid == 0, (ver, kind, cid)\n"
      "    out += zlib.decompress(w[at+10:at+total]); at += total; n += 1\n"
      "assert out == s\n"
      "print(n)\n";
  const ProgramRun run = RunProgram(ZUZA_PYTHON3, {"-c", script, wire_path, sent_path}, dir.path());
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(std::stoul(run.output), SplitPackets(wire_->stream).size());
}

TEST_F(TunnelCompressorTest, ALargeWriteSoonAfterACompressionGoesOutAtOnceWithTheHeldBytes) {
  Write("first");  // after a long pause: out at once
  ASSERT_TRUE(Settle());
  ASSERT_EQ(InflatedWirePackets(), std::vector<std::string>{"first"});

  AdvanceMicros(1000);
  Write("held");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(SplitPackets(wire_->stream).size(), 1u);
  EXPECT_EQ(compressor_->batch_length(), 4u);

  const std::string large = Pattern(200000);
  Write(large);  // past the delay size, still within the delay time
  EXPECT_EQ(compressor_->batch_length(), 0u);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(InflatedWirePackets(), (std::vector<std::string>{"first", "held" + large}));
}

TEST_F(TunnelCompressorTest, AWriteSoonAfterACompressionWaitsForTheTimer) {
  Write("one");
  AdvanceMicros(1000);
  Write("two");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(InflatedWirePackets(), std::vector<std::string>{"one"});

  AdvanceMicros(9999);  // 9.999 ms after the second write
  ASSERT_TRUE(Settle());
  EXPECT_EQ(InflatedWirePackets(), std::vector<std::string>{"one"});

  AdvanceMicros(1);  // the timer, 10 ms after the held write
  ASSERT_TRUE(WaitFor([&] { return SplitPackets(wire_->stream).size() == 2; }));
  EXPECT_EQ(InflatedWirePackets(), (std::vector<std::string>{"one", "two"}));

  // A write 10 ms or more after the last compression does not wait.
  clock_.AdvanceMicroseconds(10000);
  Write("three");
  ASSERT_TRUE(WaitFor([&] { return SplitPackets(wire_->stream).size() == 3; }));
  EXPECT_EQ(InflatedWirePackets().back(), "three");
}

TEST_F(TunnelCompressorTest, TheDelaySettingsAreReadAtEveryWrite) {
  context_->settings()->SetByIndex<int32_t>(kTunnelCompressDelaySize, 10);
  Write("a");
  AdvanceMicros(100);
  Write("0123456789");  // reaches the smaller size at once
  ASSERT_TRUE(Settle());
  EXPECT_EQ(InflatedWirePackets(), (std::vector<std::string>{"a", "0123456789"}));

  context_->settings()->SetByIndex<int32_t>(kTunnelCompressDelaySize, 102400);
  context_->settings()->SetByIndex<int32_t>(kTunnelCompressDelayTime, 0);
  Write("b");  // no delay at all
  ASSERT_TRUE(Settle());
  EXPECT_EQ(InflatedWirePackets().back(), "b");
}

TEST_F(TunnelCompressorTest, HeldWritesOfAnyShapeBecomeOneStream) {
  const std::vector<std::vector<std::string>> shapes = {
      {"", "abc"}, {"abc", ""}, {"a", "", "b"}, {"one", "two", "three", "four"}, {Pattern(70000, 8), "tail"}};
  std::vector<std::string> expected;
  for (const auto& shape : shapes) {
    Write("lead");  // 10 ms after the last compression: out at once
    expected.push_back("lead");
    AdvanceMicros(1000);
    std::string joined;
    for (const std::string& part : shape) {
      Write(part);
      joined += part;
    }
    expected.push_back(joined);
    AdvanceMicros(10000);  // the timer sends the held writes as one packet
    ASSERT_TRUE(WaitFor([&] { return SplitPackets(wire_->stream).size() == expected.size(); }));
    AdvanceMicros(10000);
  }
  EXPECT_EQ(InflatedWirePackets(), expected);
}

TEST_F(TunnelCompressorTest, AStateChangeThePoolRefusesIsAppliedAtOnce) {
  pool_->Stop();
  top_->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  EXPECT_EQ(compressor_->state(), DataPipe::State::kClosed);
  EXPECT_EQ(wire_->state(), DataPipe::State::kClosed);
  EXPECT_EQ(wire_->state_at_write, std::vector<size_t>{0});
}

TEST_F(TunnelCompressorTest, IncompressibleDataStillGoesOutCompressed) {
  std::string noise(5000, '\0');
  uint32_t x = 7;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  Write(noise);
  ASSERT_TRUE(Settle());
  const std::vector<WirePacket> packets = SplitPackets(wire_->stream);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_GT(packets[0].payload.size(), noise.size());
  EXPECT_EQ(InflatedWirePackets(), std::vector<std::string>{noise});
  // Header and stream are written as two spans.
  EXPECT_EQ(wire_->written.size(), 2u);
  EXPECT_EQ(wire_->written[0].bytes.size(), 10u);
}

TEST_F(TunnelCompressorTest, ACloseFromAboveReachesBelowAfterTheBatchesInFlight) {
  Write(Pattern(50000, 1));
  AdvanceMicros(20000);
  Write(Pattern(50000, 2));
  AdvanceMicros(1000);
  Write("held");  // still in the batch when the close comes
  EXPECT_EQ(compressor_->batch_length(), 4u);
  top_->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  EXPECT_TRUE(wire_->state_at_write.empty());
  ASSERT_TRUE(WaitFor([&] { return !wire_->state_at_write.empty(); }));
  EXPECT_EQ(wire_->state_at_write, std::vector<size_t>{6});
  EXPECT_EQ(InflatedWirePackets(), (std::vector<std::string>{Pattern(50000, 1), Pattern(50000, 2), "held"}));
  EXPECT_EQ(wire_->state(), DataPipe::State::kClosed);
}

TEST_F(TunnelCompressorTest, ACompressedPacketInflatesIntoChunksOfAtLeast16KiB) {
  const std::string original = Pattern(40000).substr(0, 40000);
  std::string repetitive;
  while (repetitive.size() < 40000) repetitive += original.substr(0, 500);
  repetitive.resize(40000);
  const std::string stream = Deflate(repetitive);
  ASSERT_LT(stream.size(), 16384u);
  Deliver(Packet(6, 0, stream));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(top_->sizes, (std::vector<uint64_t>{16384, 16384, 7232}));
  EXPECT_EQ(top_->received, repetitive);
}

TEST_F(TunnelCompressorTest, PacketsAreHandedUpInTheOrderTheyArrived) {
  const std::string big = Pattern(100000, 3);
  const std::string plain = Packet(3, 0x80000001u, "plain bytes");
  const std::string empty = Packet(5, 0, "");
  // A compressed packet, then a plain one and an empty one, all in one
  // span; the plain ones need no work and would overtake it if unordered.
  Deliver(Packet(6, 0, Deflate(big)) + plain + empty);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(top_->received, big + plain + empty);
  ASSERT_GE(top_->sizes.size(), 3u);
  EXPECT_EQ(top_->sizes[top_->sizes.size() - 2], plain.size());  // header and payload in one span
  EXPECT_EQ(top_->sizes.back(), 10u);                            // the header alone
}

TEST_F(TunnelCompressorTest, PacketsSplitAcrossDeliveriesAreReassembled) {
  const std::string a = Pattern(3000, 4);
  const std::string stream = Packet(6, 0, Deflate(a)) + Packet(3, 7, "xyz") + Packet(6, 0, Deflate("second"));
  for (size_t at = 0; at < stream.size(); at += 7) Deliver(stream.substr(at, 7));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(top_->received, a + Packet(3, 7, "xyz") + "second");
}

TEST_F(TunnelCompressorTest, AStateChangeFromBelowFollowsTheDataBeforeIt) {
  const std::string big = Pattern(200000, 5);
  Deliver(Packet(6, 0, Deflate(big)));
  wire_->Fail(VAVO_ERROR::SE_NET_STREAM_ERROR, "gone");
  ASSERT_TRUE(WaitFor([&] { return !top_->events.empty() && top_->events.back() == "state 2"; }));
  EXPECT_EQ(top_->received, big);
  EXPECT_NE(top_->events.front(), "state 2");
  EXPECT_EQ(top_->state(), DataPipe::State::kFailed);
}

struct BadInput {
  const char* name;
  std::string (*bytes)();
  VAVO_ERROR code;
  const char* message;
};

class TunnelCompressorBadInputTest : public TunnelCompressorTest,
                                     public ::testing::WithParamInterface<BadInput> {};

TEST_P(TunnelCompressorBadInputTest, FailsTheLayerAndHandsNothingOfThePacketUp) {
  CaptureLog log;
  Deliver(GetParam().bytes());
  ASSERT_TRUE(WaitFor([&] { return top_->state() == DataPipe::State::kFailed; }));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(top_->received, "");
  EXPECT_EQ(top_->error().code, GetParam().code);
  EXPECT_EQ(top_->error().message, GetParam().message);
  EXPECT_EQ(compressor_->state(), DataPipe::State::kFailed);
  EXPECT_EQ(wire_->state(), DataPipe::State::kFailed);
}

std::string Corrupt(std::string stream) {
  stream[stream.size() / 2] ^= 0x55;
  stream[stream.size() / 2 + 1] ^= 0x55;
  return stream;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunnelCompressorBadInputTest,
    ::testing::Values(
        BadInput{"corrupt", [] { return Packet(6, 0, Corrupt(Deflate(Pattern(50000)))); },
                 VAVO_ERROR::SE_NET_COMPRESSION_ERROR, "failed to uncompress incoming data"},
        BadInput{"ends_early", [] { return Packet(6, 0, Deflate(Pattern(50000)).substr(0, 200)); },
                 VAVO_ERROR::SE_NET_COMPRESSION_ERROR, "failed to uncompress incoming data"},
        BadInput{"empty_payload", [] { return Packet(6, 0, ""); }, VAVO_ERROR::SE_NET_COMPRESSION_ERROR,
                 "failed to uncompress incoming data"},
        BadInput{"not_zlib", [] { return Packet(6, 0, "plain text, not a zlib stream"); },
                 VAVO_ERROR::SE_NET_COMPRESSION_ERROR, "failed to uncompress incoming data"},
        // 80 MiB of zeros in a few KiB: stopped at the bound.
        BadInput{"expands_past_bound", [] { return Packet(6, 0, Deflate(std::string(80u << 20, '\0'))); },
                 VAVO_ERROR::SE_NET_COMPRESSION_ERROR, "failed to uncompress incoming data"},
        BadInput{"length_below_header", [] { return RawHeader(3, 9) + "more"; }, VAVO_ERROR::SE_NET_STREAM_ERROR,
                 "received invalid packet"},
        BadInput{"length_above_bound", [] { return RawHeader(3, (64u << 20) + 1); },
                 VAVO_ERROR::SE_NET_STREAM_ERROR, "received invalid packet"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST_F(TunnelCompressorTest, ACorruptPacketStopsTheDataBehindIt) {
  CaptureLog log;
  Deliver(Packet(6, 0, Corrupt(Deflate(Pattern(50000)))) + Packet(6, 0, Deflate("after")) + Packet(3, 1, "x"));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(top_->received, "");
  EXPECT_EQ(top_->state(), DataPipe::State::kFailed);
}

TEST_F(TunnelCompressorTest, AJobThePoolRefusesClosesTheLayer) {
  pool_->Stop();
  Write("late");
  EXPECT_EQ(compressor_->state(), DataPipe::State::kClosed);
  EXPECT_EQ(compressor_->error().code, VAVO_ERROR::SE_SHUTTING_DOWN);
  EXPECT_EQ(wire_->state(), DataPipe::State::kClosed);
  EXPECT_TRUE(compressor_->IsIdle());
}

TEST_F(TunnelCompressorTest, TheStopWaitsForJobsInFlight) {
  Write(Pattern(3u << 20, 6));
  EXPECT_FALSE(compressor_->IsIdle());
  top_->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  StopStack(std::move(top_), [this] { Drain(); });
  // Reaching here without a crash: the layers below lived until the job was done.
  EXPECT_EQ(top_, nullptr);
}

}  // namespace compressor_test
}  // namespace zuza
