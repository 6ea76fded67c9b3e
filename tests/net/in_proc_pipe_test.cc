#include "net/in_proc_pipe.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/strfmt.h"
#include "core/message_thread_fixture.h"
#include "net/arena_span.h"
#include "net/in_proc_stack.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace in_proc_pipe_test {

using State = DataPipe::State;

constexpr uint32_t kPipeLogMask = 0x20000001;

SockAddr Meeting(uint16_t port) {
  SockAddr address;
  address.SetIPv4(0x0a090909, port);
  return address;
}

// One end: a receiving top pipe over an InProcPipe; the test owns the top.
struct End {
  std::unique_ptr<ReceivingPipe> top = std::make_unique<ReceivingPipe>();
  InProcPipe* pipe = nullptr;
};

class InProcPipeTest : public MessageThreadTest {
 protected:
  // Made on the core thread, as the connection builder makes them.
  End MakeEnd(const SockAddr& destination) {
    End end;
    OnCore([&] { end = MakeEndHere(destination); });
    return end;
  }
  static End MakeEndHere(const SockAddr& destination) {
    End end;
    auto pipe = std::make_unique<InProcPipe>(nullptr, destination);
    end.pipe = pipe.get();
    DataPipe::Attach(*end.top, std::move(pipe));
    return end;
  }

  bool Write(End& end, const std::string& bytes) {
    bool taken = false;
    OnCore([&] { taken = end.top->lower()->Write(end.top.get(), SpanOf(bytes)); });
    return taken;
  }

  std::string Received(End& end) {
    std::string received;
    OnCore([&] { received = end.top->received; });
    return received;
  }

  void Stop(End& end) {
    StopStack(std::move(end.top), [] { SyncWithMessageThread(); });
    end.pipe = nullptr;
  }

  static std::string RaisedLine(const InProcPipe* pipe) {
    return "10InProcPipe[" + FormatString("%p", static_cast<const void*>(pipe)) +
           "]: raised error SE_NET_STREAM_ERROR InProcPipe error: destination pipe not found";
  }
};

TEST_F(InProcPipeTest, PairConnectsInRegistrationOrderAndCarriesBytesBothWaysInOrder) {
  const SockAddr meeting = Meeting(1001);
  End first = MakeEnd(meeting);
  End second;
  // The second end writes before the pairing has run: the span waits in the
  // queue behind the pairing and arrives once its partner is connected.
  OnCore([&] {
    auto pipe = std::make_unique<InProcPipe>(nullptr, meeting);
    second.pipe = pipe.get();
    DataPipe::Attach(*second.top, std::move(pipe));
    EXPECT_EQ(second.pipe->state(), State::kNotConnected);
    EXPECT_TRUE(second.pipe->Write(second.top.get(), SpanOf("early ")));
  });
  SyncWithMessageThread();

  OnCore([&] {
    EXPECT_EQ(first.top->states, std::vector<int>{1});
    EXPECT_EQ(second.top->states, std::vector<int>{1});
    EXPECT_TRUE(first.top->IsOutgoing());
    EXPECT_FALSE(second.top->IsOutgoing());
    EXPECT_EQ(first.top->GetTransport(), TRANSPORT::INPROC);
    EXPECT_TRUE(first.top->GetDstAddr().Equals(meeting));
  });

  for (const char* part : {"one ", "two ", "three"}) {
    EXPECT_TRUE(Write(first, part));
    EXPECT_TRUE(Write(second, std::string("back ") + part));
  }
  SyncWithMessageThread();
  EXPECT_EQ(Received(second), "one two three");
  EXPECT_EQ(Received(first), "early back one back two back three");
  OnCore([&] {
    // Each side's upper layer sees the data as coming from its own pipe.
    for (DataPipe* from : first.top->senders) EXPECT_EQ(from, first.pipe);
    for (DataPipe* from : second.top->senders) EXPECT_EQ(from, second.pipe);
  });

  Stop(first);
  Stop(second);
  EXPECT_EQ(InProcPipe::RegisteredCount(meeting), 0u);
}

TEST_F(InProcPipeTest, WriteWithoutPartnerRaisesAndLeavesTheSpan) {
  ScopedLogMask mask(kPipeLogMask);
  CaptureLog capture;
  const SockAddr meeting = Meeting(1002);
  End lone = MakeEnd(meeting);

  OnCore([&] {
    ArenaSpan span = SpanOf("lost");
    EXPECT_FALSE(lone.pipe->Write(lone.top.get(), std::move(span)));
    // Not taken: the caller still holds the bytes (and releases them).
    ASSERT_EQ(span.size(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(span.data()), 4), "lost");
    EXPECT_EQ(lone.top->state(), State::kFailed);
    EXPECT_EQ(lone.top->states, std::vector<int>{2});
    EXPECT_EQ(lone.pipe->error().code, VAVO_ERROR::SE_NET_STREAM_ERROR);
    EXPECT_EQ(lone.pipe->error().message, "destination pipe not found");
  });
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{RaisedLine(lone.pipe)});
  Stop(lone);
}

TEST_F(InProcPipeTest, AfterOneEndStopsTheOtherCannotWrite) {
  ScopedLogMask mask(kPipeLogMask);
  const SockAddr meeting = Meeting(1003);
  End first = MakeEnd(meeting);
  End second = MakeEnd(meeting);
  SyncWithMessageThread();
  ASSERT_EQ(second.pipe->state(), State::kConnected);

  Stop(first);
  EXPECT_EQ(InProcPipe::RegisteredCount(meeting), 1u);
  CaptureLog capture;
  EXPECT_FALSE(Write(second, "anyone there?"));
  EXPECT_EQ(second.pipe->state(), State::kFailed);
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{RaisedLine(second.pipe)});
  Stop(second);
  EXPECT_EQ(InProcPipe::RegisteredCount(meeting), 0u);
}

// A write message delivers only while the pair it was written on is still
// whole: once either end has left the registry (here: destroyed before the
// message runs), the span is dropped and nothing of the gone end is touched.
TEST_F(InProcPipeTest, SpansInFlightWhenAnEndLeavesAreDropped) {
  for (const bool writer_leaves : {false, true}) {
    SCOPED_TRACE(writer_leaves ? "the writer left" : "the partner left");
    const SockAddr meeting = Meeting(writer_leaves ? 1008 : 1004);
    End writer = MakeEnd(meeting);
    End partner = MakeEnd(meeting);
    SyncWithMessageThread();
    OnCore([&] {
      EXPECT_TRUE(writer.pipe->Write(writer.top.get(), SpanOf("late")));
      (writer_leaves ? writer : partner).top->DeleteLower();
      EXPECT_EQ(InProcPipe::RegisteredCount(meeting), 1u);
    });
    SyncWithMessageThread();
    EXPECT_TRUE(partner.top->received.empty());
    Stop(writer_leaves ? partner : writer);
    EXPECT_EQ(InProcPipe::RegisteredCount(meeting), 0u);
  }
}

TEST_F(InProcPipeTest, PartnerWithoutUpperLayerDropsTheSpan) {
  const SockAddr meeting = Meeting(1005);
  End writer = MakeEnd(meeting);
  std::unique_ptr<InProcPipe> bare;
  OnCore([&] { bare = std::make_unique<InProcPipe>(nullptr, meeting); });
  SyncWithMessageThread();
  ASSERT_EQ(bare->state(), State::kConnected);
  // Released by the message (the sanitizer sees a leak otherwise).
  EXPECT_TRUE(Write(writer, "nobody reads this"));
  SyncWithMessageThread();
  StopStack(std::move(bare), [] { SyncWithMessageThread(); });
  Stop(writer);
}

// What a newcomer at an address that already has its pair may do: it is
// refused, logged, never paired, and its writes reach nobody.
TEST_F(InProcPipeTest, NewcomerBesideAPairIsRefused) {
  struct Case {
    const char* name;
    bool pair_connected;  // the pairing has run before the newcomer comes
    bool one_stopped;     // then one end of the pair has left
  };
  const Case cases[] = {
      {"third while two wait", false, false},
      {"third beside a connected pair", true, false},
      {"beside the survivor of a pair", true, true},
  };
  uint16_t port = 1100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogMask mask(kPipeLogMask);
    const SockAddr meeting = Meeting(++port);
    End first;
    End second;
    End third;
    CaptureLog capture;
    OnCore([&] {
      first = MakeEndHere(meeting);
      second = MakeEndHere(meeting);
      if (!c.pair_connected) third = MakeEndHere(meeting);
    });
    SyncWithMessageThread();
    if (c.one_stopped) Stop(first);
    if (c.pair_connected) third = MakeEnd(meeting);
    SyncWithMessageThread();

    const std::string refused =
        FormatString("InProcPipe[%p]: %A already has its pair of pipes; this pipe is not registered",
                     static_cast<const void*>(third.pipe), &meeting);
    EXPECT_TRUE(capture.Contains(refused));
    EXPECT_EQ(InProcPipe::RegisteredCount(meeting), c.one_stopped ? 1u : 2u);
    EXPECT_EQ(third.pipe->state(), State::kNotConnected);
    EXPECT_EQ(second.pipe->state(), State::kConnected);
    EXPECT_FALSE(Write(third, "intruder"));
    EXPECT_TRUE(capture.Contains(RaisedLine(third.pipe)));
    SyncWithMessageThread();
    EXPECT_EQ(Received(second), "");
    if (!c.one_stopped) {
      EXPECT_TRUE(Write(first, "only for second"));
      SyncWithMessageThread();
      EXPECT_EQ(Received(second), "only for second");
      EXPECT_EQ(Received(third), "");
      Stop(first);
    }
    Stop(second);
    Stop(third);
    EXPECT_EQ(InProcPipe::RegisteredCount(meeting), 0u);
  }
}

TEST_F(InProcPipeTest, PipeDestroyedWithoutStoppingLeavesTheRegistry) {
  const SockAddr meeting = Meeting(1006);
  End first = MakeEnd(meeting);
  {
    std::unique_ptr<InProcPipe> dropped;
    OnCore([&] { dropped = std::make_unique<InProcPipe>(nullptr, meeting); });
    EXPECT_EQ(InProcPipe::RegisteredCount(meeting), 2u);
  }
  EXPECT_EQ(InProcPipe::RegisteredCount(meeting), 1u);
  // A pairing or a write message that names the destroyed pipe finds
  // nothing to touch.
  SyncWithMessageThread();
  Stop(first);
}

// The core thread stops with the erase message still queued: the message
// is dropped unrun, and erases the pipe from its destructor.
TEST_F(InProcPipeTest, EraseMessageDroppedAtShutdownStillErases) {
  const SockAddr meeting = Meeting(1007);
  End lone = MakeEnd(meeting);
  std::unique_ptr<ReceivingPipe> top = std::move(lone.top);
  top->SetState(nullptr, State::kClosed, DataPipeError());

  std::promise<void> running;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  ASSERT_EQ(PostCallbackToMessageThread([&running, open] {
              running.set_value();
              open.wait();
            }),
            1);
  running.get_future().wait();

  DataPipe::StopList stop_list;
  DataPipe::Stack stack;
  top->StopStackWorkers(stop_list, stack);
  std::thread stopper([this] { StopThread(); });
  // Posts are refused once the stop flag is up.
  for (int i = 0; i < 1000000 && PostCallbackToMessageThread([] {}) == 1; ++i) std::this_thread::yield();
  gate.set_value();
  stopper.join();

  EXPECT_EQ(InProcPipe::RegisteredCount(meeting), 0u);
  // Nothing is left to wait for: every round makes progress.
  EXPECT_TRUE(RunStopSteps(stack, [] { ADD_FAILURE() << "a stop step waited"; }));
  top->DeleteLower();
}

}  // namespace in_proc_pipe_test
}  // namespace zuza
