#include "encryption/encrypt_handler_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_context.h"
#include "encryption/pipe_stack_harness.h"
#include "encryption/srp_handler_harness.h"
#include "encryption/vavo_encrypt_handler.h"
#include "jobs/worker_pool.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "utp3/in_mem_log.h"
#include "utp3/log_sink.h"

namespace zuza {

namespace {

using State = DataPipe::State;

std::string Pattern(size_t size, size_t seed) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i + seed) ^ ((i + seed) >> 9) ^ ((i + seed) >> 17));
  return text;
}

class EncryptPipeTest : public testing::Test {
 protected:
  void SetUp() override { StartPool(2); }
  void TearDown() override {
    if (top_) StopPipeStack(std::move(top_), *thread_);
    thread_.reset();
    pool_->Stop();
  }

  void StartPool(int workers) {
    pool_ = std::make_shared<WorkerPool>(workers);
    // The test's own jobs finish into a queue nobody drains; the pool deletes them.
    pool_->SetDefaultCompletionQueue(pool_->RegisterCompletionQueue([] {}));
    context_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
    context_->set_worker_pool(pool_);
    thread_ = std::make_unique<PipeThread>(pool_);
  }
  // A pool of one worker, held by a job until the returned promise is set:
  // what the test queues meanwhile is all there when the pipe's job starts.
  std::promise<void> StartHeldPool() {
    thread_.reset();
    pool_->Stop();
    StartPool(1);
    std::promise<void> release;
    auto started = std::make_shared<std::promise<void>>();
    std::shared_future<void> go = release.get_future().share();
    held_ = pool_->RunAsync([started, go] {
      started->set_value();
      go.wait();
    });
    started->get_future().wait();
    return release;
  }

  // top / encryption layer / sink, all on the stack's thread.
  void Build(std::unique_ptr<EncryptHandler> handler) {
    top_ = std::make_unique<TopPipe>(record_);
    auto pipe = std::make_unique<EncryptHandlerPipe>(context_, std::move(handler), thread_->config());
    pipe_ = pipe.get();
    DataPipe::Attach(*top_, std::move(pipe));
    auto sink = std::make_unique<SinkPipe>(record_);
    sink_ = sink.get();
    DataPipe::Attach(*pipe_, std::move(sink));
  }
  XorHandler& BuildXor(bool needs_peer_hello) {
    auto handler = std::make_unique<XorHandler>(needs_peer_hello);
    XorHandler& ref = *handler;
    ref.passed_up = nullptr;
    Build(std::move(handler));
    ref.passed_up = &top_->passed_up;
    return ref;
  }

  bool WaitWritten(const std::string& bytes) {
    return record_.WaitUntil([&] { return record_.written == bytes; });
  }
  bool WaitReceived(const std::string& bytes) {
    return record_.WaitUntil([&] { return record_.received == bytes; });
  }
  bool WaitEvent(const std::string& prefix) {
    return record_.WaitUntil([&] {
      for (const std::string& event : record_.events)
        if (event.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }
  std::vector<std::string> Events() {
    return record_.With([&] { return record_.events; });
  }

  std::shared_ptr<WorkerPool> pool_;
  std::shared_ptr<RunContext> context_;
  std::unique_ptr<PipeThread> thread_;
  std::future<void> held_;
  PipeRecord record_;
  std::unique_ptr<TopPipe> top_;
  EncryptHandlerPipe* pipe_ = nullptr;
  SinkPipe* sink_ = nullptr;
};

TEST_F(EncryptPipeTest, HandlerRunsOnTheWorkerInBothDirections) {
  XorHandler& handler = BuildXor(false);
  EXPECT_STREQ(top_->GetEncryptionProtocolStr(), "XOR");
  for (int i = 0; i < 20; ++i) {
    thread_->Run([&] {
      EXPECT_TRUE(top_->WriteText("w" + std::to_string(i)));
      sink_->Deliver(XorHandler::Xor("r" + std::to_string(i)));
    });
  }
  std::string written, received;
  for (int i = 0; i < 20; ++i) {
    written += "w" + std::to_string(i);
    received += "r" + std::to_string(i);
  }
  ASSERT_TRUE(WaitWritten(XorHandler::Xor(written)));
  ASSERT_TRUE(WaitReceived(received));
  const std::thread::id stack_thread = thread_->id();
  std::lock_guard<std::mutex> lock(handler.threads_mutex);
  EXPECT_EQ(handler.threads.count(stack_thread), 0u);
  EXPECT_EQ(handler.threads.size(), 1u);  // the pipe's one worker
  EXPECT_FALSE(handler.overlapped.load());
}

// While the transports' in-memory trace is on, the layer records each span
// queued either way, each pass of its job and each hand-over of the results.
TEST_F(EncryptPipeTest, TheInMemoryTraceRecordsTheLayersSteps) {
  BuildXor(false);
  std::mutex lines_mutex;
  std::vector<std::string> lines;
  Utp3::LogSink previous = Utp3::SetLogSink([&](std::string_view text) {
    std::lock_guard<std::mutex> lock(lines_mutex);
    if (text.starts_with("EH:")) lines.emplace_back(text);
  });
  Utp3::InMemLog::Global().Toggle();
  thread_->Run([&] {
    EXPECT_TRUE(top_->WriteText("out"));
    sink_->Deliver(XorHandler::Xor("in"));
  });
  ASSERT_TRUE(WaitWritten(XorHandler::Xor("out")));
  ASSERT_TRUE(WaitReceived("in"));
  // The job's results are handed over on the stack's thread: a pass there
  // after them has them all recorded.
  thread_->Run([] {});
  Utp3::InMemLog::Global().Toggle();
  Utp3::SetLogSink(std::move(previous));
  const std::string pipe = std::to_string(reinterpret_cast<uintptr_t>(pipe_));
  std::set<std::string> events;
  for (const std::string& line : lines) events.insert(line.substr(0, line.find('\t', line.find('\t') + 1)));
  for (const char* expected : {"EH:write queued\tthis;size", "EH:read queued\tthis;size",
                               "EH:read dequeue\tthis;count", "EH:write dequeue\tthis;count",
                               "EH:release\tthis;write;read"}) {
    EXPECT_TRUE(events.contains(expected)) << expected << " in " << ::testing::PrintToString(lines);
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "EH:write queued\tthis;size\t" + pipe + "\t3\t0\t0"), lines.end())
      << ::testing::PrintToString(lines);
}

TEST_F(EncryptPipeTest, WritesWaitForTheHandshakeAndKeepTheirOrder) {
  XorHandler& handler = BuildXor(true);
  handler.gate.Close();
  thread_->Run([&] { top_->WriteText("a"); });
  ASSERT_TRUE(handler.gate.WaitEntered(1));  // the handshake step of the first job
  // Three 1-byte writes while the job runs.
  thread_->Run([&] {
    top_->WriteText("b");
    top_->WriteText("c");
    top_->WriteText("d");
  });
  handler.gate.Open();
  thread_->Run([&] {
    // Nothing may have gone down before the peer's handshake bytes.
    EXPECT_EQ(record_.With([&] { return record_.written; }), "");
    sink_->Deliver("H");
  });
  ASSERT_TRUE(WaitWritten(XorHandler::Xor("abcd")));
  thread_->Run([&] { EXPECT_TRUE(pipe_->IsHandshakeDone()); });
  EXPECT_FALSE(handler.overlapped.load());
}

TEST_F(EncryptPipeTest, ReceivedBurstOverTenMebibytesIsHandledInPasses) {
  std::promise<void> release = StartHeldPool();
  XorHandler& handler = BuildXor(false);
  constexpr size_t kSpan = 1 << 20;
  const std::string data = Pattern(12 * kSpan, 7);
  thread_->Run([&] {
    for (size_t at = 0; at < data.size(); at += kSpan) sink_->Deliver(XorHandler::Xor(data.substr(at, kSpan)));
  });
  release.set_value();
  ASSERT_TRUE(record_.WaitUntil([&] { return record_.received.size() == data.size(); }))
      << record_.With([&] { return record_.received.size(); }) << " " << handler.decrypt_calls.size();
  EXPECT_TRUE(record_.With([&] { return record_.received == data; }));
  // The first pass stops once more than 10,485,759 bytes were taken: ten
  // spans. Its output goes up before the second pass reads the other two.
  ASSERT_EQ(handler.decrypt_calls.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(handler.decrypt_calls[i].size, kSpan);
    EXPECT_EQ(handler.decrypt_calls[i].passed_up_before, i < 10 ? 0u : 10 * kSpan);
  }
}

TEST_F(EncryptPipeTest, SlowPathsOfQueuesAndBuffersAreReported) {
  ScopedLogMask mask(4096);
  CaptureLog log;
  std::promise<void> release = StartHeldPool();
  BuildXor(false);
  // While the worker is held, more spans arrive than the received queue's
  // ring holds at its largest (5119): the rest take the overflow path.
  constexpr size_t kSpans = 5200;
  thread_->Run([&] {
    for (size_t i = 0; i < kSpans; ++i) sink_->Deliver(XorHandler::Xor("s"));
  });
  release.set_value();
  ASSERT_TRUE(record_.WaitUntil([&] { return record_.received.size() == kSpans; }));
  EXPECT_FALSE(log.Contains("999 EncryptionHandler"));
  // The counts are read when the next job is submitted.
  thread_->Run([&] { sink_->Deliver(XorHandler::Xor("z")); });
  ASSERT_TRUE(record_.WaitUntil([&] { return record_.received.size() == kSpans + 1; }));
  // The log writes %p as 0x and 16 digits.
  EXPECT_TRUE(log.Contains("999 EncryptionHandler this=0x"));
  EXPECT_TRUE(log.Contains(" slowDec(i:o:os)=81 : 0 : 0 slowEnc=0 : 0 : 0")) << testing::PrintToString(log.Lines());
  // The counters were reset: the next job reports nothing.
  log.Clear();
  thread_->Run([&] { sink_->Deliver(XorHandler::Xor("y")); });
  ASSERT_TRUE(record_.WaitUntil([&] { return record_.received.size() == kSpans + 2; }));
  EXPECT_FALSE(log.Contains("999 EncryptionHandler"));
}

TEST_F(EncryptPipeTest, CloseFromBelowArrivesAfterTheDecryptedBytes) {
  for (const bool job_in_flight : {true, false}) {
    SCOPED_TRACE(job_in_flight);
    record_.Reset();
    XorHandler& handler = BuildXor(false);
    if (job_in_flight) handler.gate.Close();
    thread_->Run([&] { sink_->Deliver(XorHandler::Xor("payload")); });
    if (job_in_flight) {
      ASSERT_TRUE(handler.gate.WaitEntered(1));
    }
    thread_->Run([&] { sink_->StateUp(State::kClosed); });
    handler.gate.Open();
    ASSERT_TRUE(WaitEvent("up 3"));
    EXPECT_EQ(Events(), (std::vector<std::string>{"up 3 after 7 code 0"}));
    StopPipeStack(std::move(top_), *thread_);
  }
}

TEST_F(EncryptPipeTest, CloseFromAboveArrivesAfterTheWrittenBytes) {
  for (const bool job_in_flight : {true, false}) {
    SCOPED_TRACE(job_in_flight);
    record_.Reset();
    XorHandler& handler = BuildXor(false);
    if (job_in_flight) {
      // "second" is queued while the job encrypting "first" runs; the job
      // that takes it is submitted after the close.
      handler.gate.Close();
      thread_->Run([&] { top_->WriteText("first"); });
      ASSERT_TRUE(handler.gate.WaitEntered(1));
      thread_->Run([&] {
        top_->WriteText("second");
        top_->SetState(nullptr, State::kClosed, DataPipeError());
      });
      handler.gate.Open();
    } else {
      thread_->Run([&] {
        top_->WriteText("first");
        top_->WriteText("second");
        top_->SetState(nullptr, State::kClosed, DataPipeError());
      });
    }
    ASSERT_TRUE(WaitEvent("down 3"));
    EXPECT_EQ(Events(), (std::vector<std::string>{"down 3 after 11"}));
    EXPECT_EQ(record_.With([&] { return record_.written; }), XorHandler::Xor("firstsecond"));
    thread_->Run([&] { EXPECT_EQ(pipe_->state(), State::kClosed); });
    StopPipeStack(std::move(top_), *thread_);
  }
}

TEST_F(EncryptPipeTest, PassThroughForwardsUntouchedWithoutAJob) {
  XorHandler& handler = BuildXor(false);
  thread_->Run([&] {
    pipe_->SetPassThrough();
    // Synchronous: no job could have run in between.
    EXPECT_TRUE(top_->WriteText("plain down"));
    EXPECT_EQ(record_.With([&] { return record_.written; }), "plain down");
    sink_->Deliver("plain up");
    EXPECT_EQ(record_.With([&] { return record_.received; }), "plain up");
    top_->SetState(nullptr, State::kClosed, DataPipeError());
    EXPECT_EQ(sink_->state(), State::kClosed);
  });
  EXPECT_TRUE(handler.decrypt_calls.empty());
  std::lock_guard<std::mutex> lock(handler.threads_mutex);
  EXPECT_TRUE(handler.threads.empty());
}

TEST_F(EncryptPipeTest, WriteAfterTheStopHasBegunIsDropped) {
  XorHandler& handler = BuildXor(false);
  thread_->Run([&] { top_->SetState(nullptr, State::kClosed, DataPipeError()); });
  DataPipe::StopList stop_list;
  DataPipe::Stack stack;
  top_->StopStackWorkers(stop_list, stack);
  thread_->Run([&] {
    EXPECT_TRUE(top_->WriteText("late"));
    sink_->Deliver(XorHandler::Xor("late too"));
  });
  ASSERT_TRUE(RunPipeStopSteps(stack, [&] {
    thread_->thread().WaitIdle();
    std::this_thread::yield();
  }));
  EXPECT_TRUE(handler.decrypt_calls.empty());
  top_->DeleteLower();
  top_.reset();
  for (auto& callback : stop_list) callback();
  EXPECT_EQ(record_.With([&] { return record_.written; }), "");
  EXPECT_EQ(record_.With([&] { return record_.received; }), "");
}

TEST_F(EncryptPipeTest, HandlerFailureIsRaisedAfterTheBytesBeforeIt) {
  std::promise<void> release = StartHeldPool();
  XorHandler& handler = BuildXor(false);
  handler.fail_on = '!';
  thread_->Run([&] {
    sink_->Deliver(XorHandler::Xor("good"));
    sink_->Deliver(XorHandler::Xor("ba!d"));
    sink_->Deliver(XorHandler::Xor("never read"));
  });
  release.set_value();
  ASSERT_TRUE(WaitEvent("down 2"));
  EXPECT_EQ(record_.With([&] { return record_.received; }), "goodba");
  const std::string code = std::to_string(static_cast<int>(VAVO_ERROR::SE_ENC_NEGOTIATION_ERROR));
  // The layer's failure goes up first, then down.
  EXPECT_EQ(Events(), (std::vector<std::string>{"up 2 after 6 code " + code, "down 2 after 0"}));
  EXPECT_EQ(handler.decrypt_calls.size(), 2u);
  thread_->Run([&] { EXPECT_EQ(pipe_->state(), State::kFailed); });
}

TEST_F(EncryptPipeTest, AcceptedConnectionChoosesItsHandlerFromTheFirstBytes) {
  std::shared_ptr<FolderKey> folder = SrpNewFolderKey();
  ASSERT_TRUE(folder);
  SrpRegisteredFolder registered(folder);
  Build(nullptr);
  VavoEncryptHandler client(SrpConnectingKey(folder, 0), PeerID::Generate(), true);
  SrpRecordingPipe client_pipe;
  // The connecting side sends its hello with its first write and holds the
  // data until the handshake is done.
  const std::string data = "bytes after the handshake";
  client.Encrypt(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()), client_pipe);
  const ByteVector hello = client_pipe.SentFrom(0);
  ASSERT_EQ(hello.size(), 68u);  // prefix 6, length 4, dictionary 58
  const std::string hello_text(hello.begin(), hello.end());
  thread_->Run([&] {
    sink_->Deliver(hello_text.substr(0, 3));
    EXPECT_FALSE(pipe_->HasHandler());
    EXPECT_EQ(top_->GetEncryptionProtocolStr(), nullptr);
  });
  thread_->Run([&] {
    sink_->Deliver(hello_text.substr(3));
    EXPECT_TRUE(pipe_->HasHandler());
    top_->InvalidateCaches();
    EXPECT_STREQ(top_->GetEncryptionProtocolStr(), "SRP");
  });
  // The accepting handler read all 68 bytes: the exchange completes through
  // the pipe, and the held data follows.
  size_t taken = 0;
  size_t sent = client_pipe.sent.size();
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(record_.WaitUntil([&] { return record_.written.size() > taken || record_.received == data; }));
    if (record_.With([&] { return record_.received == data; })) break;
    const std::string reply = record_.With([&] { return record_.written.substr(taken); });
    taken += reply.size();
    uint64_t delivered = 0;
    client.Decrypt(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()),
                   delivered, client_pipe);
    const ByteVector next = client_pipe.SentFrom(sent);
    sent = client_pipe.sent.size();
    if (!next.empty()) thread_->Run([&] { sink_->Deliver(std::string(next.begin(), next.end())); });
  }
  EXPECT_EQ(client.GetState(), VavoEncryptHandler::State::kEstablished);
  ASSERT_TRUE(WaitReceived(data));
  EXPECT_EQ(Events(), std::vector<std::string>{});
  // Once established, the peer's close is an ordinary end.
  thread_->Run([&] { sink_->StateUp(State::kClosed); });
  ASSERT_TRUE(WaitEvent("up 3"));
  EXPECT_EQ(Events(), std::vector<std::string>{"up 3 after " + std::to_string(data.size()) + " code 0"});
}

// A peer that does not hold the share, or holds another secret for it,
// closes the connection in the middle of the exchange without a word: the
// layer above learns that the handshake failed, not that the connection
// merely ended.
TEST_F(EncryptPipeTest, APeersCloseInTheMiddleOfTheHandshakeIsTheHandshakesFailure) {
  std::shared_ptr<FolderKey> folder = SrpNewFolderKey();
  ASSERT_TRUE(folder);
  Build(std::make_unique<VavoEncryptHandler>(SrpConnectingKey(folder, 0), PeerID::Generate(), true));
  thread_->Run([&] { top_->WriteText("first bytes"); });
  ASSERT_TRUE(record_.WaitUntil([&] { return !record_.written.empty(); }));
  thread_->Run([&] { sink_->StateUp(State::kClosed); });
  ASSERT_TRUE(WaitEvent("up 3"));
  const std::string code = std::to_string(static_cast<int>(VAVO_ERROR::SE_ENC_SRP_ERROR));
  EXPECT_EQ(Events().front(), "up 3 after 0 code " + code);
  thread_->Run([&] { EXPECT_EQ(top_->error().code, VAVO_ERROR::SE_ENC_SRP_ERROR); });
}

TEST_F(EncryptPipeTest, StopCompletesAfterTheStackThreadHasGone) {
  XorHandler& handler = BuildXor(false);
  handler.gate.Close();
  thread_->Run([&] { top_->WriteText("stranded"); });
  ASSERT_TRUE(handler.gate.WaitEntered(1));
  thread_->Stop();
  // The job finishes on the worker; its completion never runs.
  handler.gate.Open();
  StopPipeStack(std::move(top_), *thread_);
}

}  // namespace

}  // namespace zuza
