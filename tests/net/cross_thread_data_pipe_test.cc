// The seam pair of a stack spanning two threads, on real threads: a
// transport thread under DataPipeFromDifferentThread and an upper thread
// over DataPipeMessageThread, each an ordered queue the test can hold and
// stop.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "in_proc_stack.h"
#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "net/data_pipe_from_different_thread.h"
#include "net/data_pipe_message_thread.h"
#include "net/data_pipe_to_different_thread.h"
#include "ordered_thread.h"
#include "recording_pipe.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace {

// The transport: calls on it come from the transport thread (or the
// cleanup thread once that one has stopped); the test reads the log once
// those threads are idle or stopped. It takes at most take_limit bytes of
// each write.
class FakeTransport : public DataPipe {
 public:
  void SetState(DataPipe* from, State state, const DataPipeError& error) override {
    log.push_back("SetState(" + StateText(state) + ")");
    DataPipe::SetState(from, state, error);
  }
  void SetOpt(int32_t option, int64_t value) override {
    log.push_back("SetOpt(" + std::to_string(option) + ", " + std::to_string(value) + ")");
  }
  void ConnectionIdle() override { log.push_back("ConnectionIdle"); }
  void StopStackWorkers(StopList& stop_list, Stack& stack) override {
    stops.fetch_add(1);
    DataPipe::StopStackWorkers(stop_list, stack);
  }
  bool Write(DataPipe*, ArenaSpan&& span) override {
    const uint64_t taken = std::min<uint64_t>(span.size(), take_limit);
    written.append(reinterpret_cast<const char*>(span.data()), taken);
    log.push_back("Write(" + std::string(reinterpret_cast<const char*>(span.data()), taken) + ")");
    span.Consume(taken);
    ++write_calls;
    return span.size() == 0;
  }

  // What the transport reports upward.
  void Raise(State state, const DataPipeError& error = DataPipeError()) { MoveStateUp(state, error); }
  void Deliver(const std::string& text) {
    if (DataPipe* above = upper()) above->DataPipeOnData(this, SpanOf(text));
  }

  std::vector<std::string> log;
  std::string written;
  uint64_t write_calls = 0;
  uint64_t take_limit = UINT64_MAX;
  std::atomic<int> stops{0};
};

class TestFromDifferentThread : public DataPipeFromDifferentThread {
 public:
  explicit TestFromDifferentThread(OrderedThread& thread)
      : DataPipeFromDifferentThread(102, 1024), thread_(thread) {}
  void PostToThread(std::function<void()> function) override { thread_.Post(std::move(function)); }
  bool IsThreadRunning() override { return thread_.IsRunning(); }

 private:
  OrderedThread& thread_;
};

class ProbedMessageThread : public DataPipeMessageThread {
 public:
  using DataPipeMessageThread::DataPipeMessageThread;
  bool QueueEmpty() { return queue().IsEmpty(); }
};

// The owner's layer on the upper thread: what reached it, and during which
// of the upper thread's functions each span came.
class OwnerPipe : public DataPipe {
 public:
  explicit OwnerPipe(OrderedThread& thread) : thread_(thread) {}
  void DataPipeOnData(DataPipe*, ArenaSpan&& span) override {
    received.append(reinterpret_cast<const char*>(span.data()), span.size());
    bytes_per_function[thread_.Ran()] += span.size();
    if (on_data) std::exchange(on_data, nullptr)();
  }
  bool Write(DataPipe*, ArenaSpan&& span) override {
    DataPipe* below = lower();
    return below && below->Write(this, std::move(span));
  }
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override {
    states.push_back(StateText(state) + " " + error.message + " after " + std::to_string(received.size()));
    DataPipe::DataPipeOnState(from, state, error);
  }

  std::string received;
  std::map<uint64_t, uint64_t> bytes_per_function;
  std::vector<std::string> states;
  // Runs once, inside the next delivery.
  std::function<void()> on_data;

 private:
  OrderedThread& thread_;
};

// Runs the top step until the list is empty; a step that waits on another
// thread is retried until it moves. Bounded, as a stuck step must fail the
// test.
bool DriveToEnd(DataPipe::Stack& stack) {
  for (uint64_t round = 0; round < 50000000 && !stack.steps.empty(); ++round) {
    stack.progress = false;
    std::function<void()> step = stack.steps.back();
    step();
    if (!stack.progress) std::this_thread::yield();
  }
  return stack.steps.empty();
}

// transport <- from (transport thread) <- to (upper thread) <- owner, with
// its two threads. The destructor closes the stack, stops it as the
// connection pool does and deletes it.
class Seam {
 public:
  Seam() {
    auto bottom = std::make_unique<FakeTransport>();
    transport = bottom.get();
    auto from_pipe = std::make_unique<TestFromDifferentThread>(transport_thread);
    from = from_pipe.get();
    auto to_pipe = std::make_unique<ProbedMessageThread>(upper_thread.config());
    to = to_pipe.get();
    DataPipe::Attach(*from_pipe, std::move(bottom));
    DataPipe::Attach(*to_pipe, std::move(from_pipe));
    lower_half_ = std::move(to_pipe);
  }

  ~Seam() {
    if (lower_half_) AttachOwner();
    const auto close = [this] { owner.SetState(nullptr, DataPipe::State::kClosed, DataPipeError()); };
    if (upper_thread.IsRunning()) {
      EXPECT_TRUE(upper_thread.RunAndWait(close));
    } else {
      close();
    }
    StopStack();
    owner.DeleteLower();
  }

  void AttachOwner() {
    EXPECT_TRUE(upper_thread.RunAndWait([this] { DataPipe::Attach(owner, std::move(lower_half_)); }));
  }
  bool OnTransport(const std::function<void()>& function) { return transport_thread.RunAndWait(function); }
  bool OnUpper(const std::function<void()>& function) { return upper_thread.RunAndWait(function); }
  // The transport connects; the owner sees it.
  bool Connect() {
    return OnTransport([this] { transport->Raise(DataPipe::State::kConnected); }) &&
           upper_thread.WaitIdle() && owner.state() == DataPipe::State::kConnected;
  }
  // On the calling thread, as the cleanup thread; once.
  void StopStack() {
    if (stopped_) return;
    stopped_ = true;
    DataPipe::StopList stop_list;
    DataPipe::Stack stack;
    owner.StopStackWorkers(stop_list, stack);
    EXPECT_TRUE(DriveToEnd(stack));
  }

  // The test drove the stop itself.
  void MarkStopped() { stopped_ = true; }

  OrderedThread transport_thread;
  OrderedThread upper_thread;
  OwnerPipe owner{upper_thread};
  FakeTransport* transport;
  TestFromDifferentThread* from;
  ProbedMessageThread* to;

 private:
  std::unique_ptr<DataPipe> lower_half_;  // until the owner is attached
  bool stopped_ = false;
};

TEST(CrossThreadPipeTest, SpansArrivingWhileADeliveryIsScheduledGoUpInOnePassInOrder) {
  Seam seam;
  seam.AttachOwner();
  ASSERT_TRUE(seam.Connect());
  seam.upper_thread.Hold();
  ASSERT_TRUE(seam.OnTransport([&] {
    seam.transport->Deliver("one ");
    seam.transport->Deliver("two ");
    seam.transport->Deliver("three");
  }));
  EXPECT_EQ(seam.upper_thread.Waiting(), 1u);
  seam.upper_thread.Release();
  ASSERT_TRUE(seam.upper_thread.WaitIdle());
  EXPECT_EQ(seam.owner.received, "one two three");
  EXPECT_EQ(seam.owner.bytes_per_function.size(), 1u);
}

TEST(CrossThreadPipeTest, TwentyFiveMebibytesGoUpInPassesOfTenTenAndFive) {
  constexpr uint64_t kSpan = 64 * 1024;
  constexpr int kSpans = 400;  // 25 MiB
  Seam seam;
  seam.AttachOwner();
  ASSERT_TRUE(seam.Connect());
  seam.upper_thread.Hold();
  std::string expected;
  ASSERT_TRUE(seam.OnTransport([&] {
    for (int i = 0; i < kSpans; ++i) {
      const std::string span(kSpan, static_cast<char>('a' + i % 26));
      expected += span;
      seam.transport->Deliver(span);
    }
  }));
  EXPECT_EQ(seam.upper_thread.Waiting(), 1u);
  const uint64_t before = seam.upper_thread.Ran();
  seam.upper_thread.Release();
  ASSERT_TRUE(seam.upper_thread.WaitIdle());
  // Each pass posted the next one.
  EXPECT_EQ(seam.upper_thread.Ran() - before, 3u);
  std::vector<uint64_t> passes;
  for (const auto& [function, bytes] : seam.owner.bytes_per_function) passes.push_back(bytes);
  EXPECT_EQ(passes, (std::vector<uint64_t>{10 << 20, 10 << 20, 5 << 20}));
  EXPECT_TRUE(seam.owner.received == expected);
}

// Data that came while the pipe could not deliver it goes up as soon as it
// can, without waiting for another arrival.
TEST(CrossThreadPipeTest, WaitingDataGoesUpOnceThePipeIsConnectedAndAttached) {
  struct Case {
    const char* name;
    bool attach_first;
  };
  for (const Case& c :
       {Case{"connected after the data came", true}, Case{"attached after the data came", false}}) {
    SCOPED_TRACE(c.name);
    Seam seam;
    if (c.attach_first) {
      seam.AttachOwner();
      ASSERT_TRUE(seam.OnTransport([&] { seam.transport->Deliver("early"); }));
      ASSERT_TRUE(seam.upper_thread.WaitIdle());
      EXPECT_EQ(seam.owner.received, "");
      ASSERT_TRUE(seam.Connect());
    } else {
      ASSERT_TRUE(seam.OnTransport([&] {
        seam.transport->Raise(DataPipe::State::kConnected);
        seam.transport->Deliver("early");
      }));
      ASSERT_TRUE(seam.upper_thread.WaitIdle());
      EXPECT_FALSE(seam.to->QueueEmpty());
      seam.AttachOwner();
    }
    ASSERT_TRUE(seam.upper_thread.WaitIdle());
    EXPECT_EQ(seam.owner.received, "early");
    EXPECT_TRUE(seam.to->QueueEmpty());
    ASSERT_TRUE(seam.OnTransport([&] { seam.transport->Deliver(" late"); }));
    ASSERT_TRUE(seam.upper_thread.WaitIdle());
    EXPECT_EQ(seam.owner.received, "early late");
  }
}

// The transport's last bytes and its end arrive while a delivery pass is
// running: the bytes go up before the end does.
TEST(CrossThreadPipeTest, BytesThatCameBeforeTheEndGoUpBeforeIt) {
  Seam seam;
  seam.AttachOwner();
  ASSERT_TRUE(seam.Connect());
  seam.owner.on_data = [&] {
    EXPECT_TRUE(seam.OnTransport([&] {
      seam.transport->Deliver("last");
      seam.transport->Raise(DataPipe::State::kClosed, PipeError(VAVO_ERROR::SE_NO_ERROR, "end"));
    }));
  };
  ASSERT_TRUE(seam.OnTransport([&] { seam.transport->Deliver("first "); }));
  ASSERT_TRUE(seam.upper_thread.WaitIdle());
  EXPECT_EQ(seam.owner.received, "first last");
  EXPECT_EQ(seam.owner.states.back(), "3 end after 10");
}

TEST(CrossThreadPipeTest, StatesOneThenTwoCrossAsOneChangeWithTheSecondError) {
  Seam seam;
  seam.AttachOwner();
  seam.upper_thread.Hold();
  ASSERT_TRUE(seam.OnTransport([&] {
    seam.transport->Raise(DataPipe::State::kConnected, PipeError(VAVO_ERROR::SE_NO_ERROR, "first"));
    seam.transport->Raise(DataPipe::State::kFailed, PipeError(VAVO_ERROR::SE_SHUTTING_DOWN, "second"));
  }));
  EXPECT_EQ(seam.upper_thread.Waiting(), 1u);
  seam.upper_thread.Release();
  ASSERT_TRUE(seam.upper_thread.WaitIdle());
  EXPECT_EQ(seam.owner.states, (std::vector<std::string>{"2 second after 0"}));
  EXPECT_EQ(seam.to->state(), DataPipe::State::kFailed);
  EXPECT_EQ(seam.to->error().code, VAVO_ERROR::SE_SHUTTING_DOWN);
  // The pipe between passes the transport's states straight up and keeps
  // its own.
  EXPECT_EQ(seam.from->state(), DataPipe::State::kNotConnected);
}

TEST(CrossThreadPipeTest, AnOptionThenAClosePendingTogetherApplyTheStateFirst) {
  Seam seam;
  seam.AttachOwner();
  ASSERT_TRUE(seam.Connect());
  seam.transport_thread.Hold();
  ASSERT_TRUE(seam.OnUpper([&] {
    seam.owner.SetOpt(0, 5);
    seam.owner.ConnectionIdle();
    seam.owner.SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  }));
  EXPECT_EQ(seam.transport_thread.Waiting(), 1u);
  seam.transport_thread.Release();
  ASSERT_TRUE(seam.transport_thread.WaitIdle());
  EXPECT_EQ(seam.transport->log, (std::vector<std::string>{"SetState(3)", "SetOpt(0, 5)", "ConnectionIdle"}));
  EXPECT_EQ(seam.from->state(), DataPipe::State::kClosed);
}

// The owner's last write and its close cross together: the write reaches
// the transport before the close does, whether another change had already
// scheduled the transport thread's state pass or the transport had taken
// only part of the write.
TEST(CrossThreadPipeTest, AWriteBeforeTheCloseReachesTheTransportBeforeIt) {
  struct Case {
    const char* name;
    bool option_first;
    uint64_t take_limit;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"an option pending before the write", true, UINT64_MAX, {"Write(tail)", "SetState(3)", "SetOpt(0, 5)"}},
      {"the transport takes part of the write", false, 2, {"Write(ta)", "Write(il)", "SetState(3)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seam seam;
    seam.AttachOwner();
    ASSERT_TRUE(seam.Connect());
    ASSERT_TRUE(seam.OnTransport([&] { seam.transport->take_limit = c.take_limit; }));
    seam.transport_thread.Hold();
    ASSERT_TRUE(seam.OnUpper([&] {
      if (c.option_first) seam.owner.SetOpt(0, 5);
      EXPECT_TRUE(seam.owner.Write(nullptr, SpanOf("tail")));
      seam.owner.SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
    }));
    seam.transport_thread.Release();
    ASSERT_TRUE(seam.transport_thread.WaitIdle());
    EXPECT_EQ(seam.transport->log, c.log);
    EXPECT_EQ(seam.transport->written, "tail");
  }
}

TEST(CrossThreadPipeTest, WritesReachTheTransportInOrderAcrossRefusals) {
  Seam seam;
  seam.AttachOwner();
  ASSERT_TRUE(seam.Connect());
  ASSERT_TRUE(seam.OnTransport([&] { seam.transport->take_limit = 3; }));
  ASSERT_TRUE(seam.OnUpper([&] {
    for (const char* text : {"hello", " ", "world", "!"})
      EXPECT_TRUE(seam.owner.Write(nullptr, SpanOf(text)));
  }));
  ASSERT_TRUE(seam.transport_thread.WaitIdle());
  EXPECT_EQ(seam.transport->written, "hello world!");
  // "hel" "lo" " " "wor" "ld" "!": each refusal is retried by a later drain.
  EXPECT_EQ(seam.transport->write_calls, 6u);
}

// The stop protocol: each cross-thread pipe waits for what it posted, and
// the transport layers are stopped exactly once, on the transport thread
// while it runs, else on the cleanup thread. A write still queued is
// released.
TEST(CrossThreadPipeTest, TheTransportLayersStopExactlyOnce) {
  struct Case {
    const char* name;
    bool stop_transport_before;
    bool stop_transport_after_its_stop_ran;
  };
  const Case cases[] = {
      {"transport thread running", false, false},
      {"transport thread gone before the stop", true, false},
      {"transport thread gone after stopping its layers", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seam seam;
    seam.AttachOwner();
    if (c.stop_transport_before) seam.transport_thread.Stop();
    ASSERT_TRUE(seam.OnUpper([&] {
      seam.owner.Write(nullptr, SpanOf("queued"));
      seam.owner.SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
    }));
    DataPipe::StopList stop_list;
    DataPipe::Stack stack;
    seam.owner.StopStackWorkers(stop_list, stack);
    if (c.stop_transport_after_its_stop_ran) {
      ASSERT_TRUE(seam.transport_thread.WaitIdle());
      EXPECT_EQ(seam.transport->stops.load(), 1);
      seam.transport_thread.Stop();
    }
    ASSERT_TRUE(DriveToEnd(stack));
    seam.transport_thread.Stop();
    EXPECT_EQ(seam.transport->stops.load(), 1);
    seam.MarkStopped();
  }
}

TEST(CrossThreadPipeTest, AStackWhoseUpperThreadStoppedIsTornDownItsQueueUndelivered) {
  Seam seam;
  seam.AttachOwner();
  ASSERT_TRUE(seam.Connect());
  seam.upper_thread.Hold();
  ASSERT_TRUE(seam.OnTransport([&] {
    seam.transport->Deliver("never ");
    seam.transport->Deliver("delivered");
  }));
  seam.upper_thread.Stop();
  EXPECT_FALSE(seam.to->QueueEmpty());
  // The upper thread is gone: the test thread is the owner's now.
  seam.owner.SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  seam.StopStack();
  EXPECT_TRUE(seam.to->QueueEmpty());
  EXPECT_EQ(seam.owner.received, "");
  EXPECT_EQ(seam.transport->stops.load(), 1);
}

// More spans than the queue's slots go to its slow path; the pipe says so
// at most once a second, with the count since its last line.
TEST(CrossThreadPipeTest, SlowPathPushesAreReportedOnceASecond) {
  FakeClock clock;
  ScopedLogMask mask(0x20000001);
  CaptureLog log;
  const auto slow_lines = [&log] {
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines()) {
      if (line.find("slowHits") != std::string::npos) lines.push_back(line);
    }
    return lines;
  };
  Seam seam;
  seam.AttachOwner();
  ASSERT_TRUE(seam.Connect());
  seam.upper_thread.Hold();
  // The ring holds 1023 spans at most; 77 go to the slow path.
  ASSERT_TRUE(seam.OnTransport([&] {
    for (int i = 0; i < 1100; ++i) seam.transport->Deliver("x");
  }));
  std::vector<std::string> lines = slow_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("19ProbedMessageThread["), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("]: 999 slowHits=1"), std::string::npos) << lines[0];
  clock.AdvanceMilliseconds(1001);
  ASSERT_TRUE(seam.OnTransport([&] { seam.transport->Deliver("y"); }));
  lines = slow_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("]: 999 slowHits=77"), std::string::npos) << lines[1];
  seam.upper_thread.Release();
  ASSERT_TRUE(seam.upper_thread.WaitIdle());
  EXPECT_EQ(seam.owner.received, std::string(1100, 'x') + "y");
}

}  // namespace
}  // namespace zuza
