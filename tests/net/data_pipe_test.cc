#include "net/data_pipe.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/strfmt.h"
#include "net/arena_span.h"
#include "net/data_pipe_timer.h"
#include "net/recording_pipe.h"
#include "support/address_text.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace {

using State = DataPipe::State;

constexpr uint32_t kPipeLogMask = 0x20000001;

SockAddr Unspecified() {
  SockAddr address;
  address.InitAny(kPreferIPv6);
  return address;
}

std::string Text(const SockAddr& address) { return FormatString("%A", &address); }

// A stack of three recording pipes, bottom to top "bottom", "middle",
// "top"; the test owns the top one, the top owns the rest.
struct ThreePipes {
  explicit ThreePipes(std::unique_ptr<RecordingPipe> bottom_pipe = nullptr) {
    if (!bottom_pipe) bottom_pipe = std::make_unique<RecordingPipe>("bottom", &log);
    auto middle_pipe = std::make_unique<RecordingPipe>("middle", &log);
    bottom = bottom_pipe.get();
    middle = middle_pipe.get();
    DataPipe::Attach(*middle, std::move(bottom_pipe));
    DataPipe::Attach(top, std::move(middle_pipe));
  }
  ~ThreePipes() { top.DeleteLower(); }

  PipeLog log;
  RecordingPipe top{"top", &log};
  RecordingPipe* middle;
  RecordingPipe* bottom;
};

TEST(DataPipeAttachTest, BothPipesEndInTheLaterState) {
  const DataPipeError lower_error = PipeError(VAVO_ERROR::SE_NET_TIMEOUT, "lower failed");
  // The upper pipe applies a later state to itself (its own DataPipeOnState
  // is not called) and passes it up.
  struct Case {
    const char* name;
    State upper;
    State lower;
    PipeLog expected_log;
    State expected;
  };
  const Case cases[] = {
      {"a failed lower fails the upper and its upper",
       State::kConnected,
       State::kFailed,
       {"owner.OnState(2 from upper: 32772 lower failed)"},
       State::kFailed},
      {"a closed upper closes a new lower through its SetState",
       State::kClosed,
       State::kNotConnected,
       {"lower.SetState(3 from upper at 3)"},
       State::kClosed},
      {"a connected lower connects a new upper", State::kNotConnected, State::kConnected,
       {"owner.OnState(1 from upper: 0 )"}, State::kConnected},
      {"equal states call nobody", State::kConnected, State::kConnected, {}, State::kConnected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeLog log;
    RecordingPipe owner("owner", &log);
    {
      auto upper = std::make_unique<RecordingPipe>("upper", &log);
      upper->Force(c.upper);
      DataPipe::Attach(owner, std::move(upper));
    }
    auto* upper = static_cast<RecordingPipe*>(owner.lower());
    auto lower = std::make_unique<RecordingPipe>("lower", &log);
    lower->Force(c.lower, c.lower == State::kFailed ? lower_error : DataPipeError());
    RecordingPipe* lower_pipe = lower.get();
    log.clear();

    DataPipe::Attach(*upper, std::move(lower));

    EXPECT_EQ(log, c.expected_log);
    EXPECT_EQ(upper->state(), c.expected);
    EXPECT_EQ(lower_pipe->state(), c.expected);
    EXPECT_EQ(owner.state(), c.expected);
    EXPECT_EQ(upper->lower(), lower_pipe);
    EXPECT_EQ(lower_pipe->upper(), upper);
    if (c.lower == State::kFailed) {
      EXPECT_EQ(upper->error().code, VAVO_ERROR::SE_NET_TIMEOUT);
      EXPECT_EQ(upper->error().message, "lower failed");
    }
    owner.DeleteLower();
  }
}

TEST(DataPipeAttachTest, NoLowerPipeOnlyClearsTheLink) {
  PipeLog log;
  RecordingPipe upper("upper", &log);
  upper.Force(State::kConnected);
  log.clear();
  DataPipe::Attach(upper, nullptr);
  EXPECT_EQ(upper.lower(), nullptr);
  EXPECT_EQ(upper.state(), State::kConnected);
  EXPECT_TRUE(log.empty());
}

TEST(DataPipeStateTest, StatesOnlyMoveForwardAndLowerPipesMoveFirst) {
  struct Step {
    State state;
    const char* message;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    State expected;
    const char* expected_message;
    PipeLog expected_log;  // what reached the lower pipe
  };
  const Case cases[] = {
      {"failed then connected stays failed",
       {{State::kFailed, "first"}, {State::kConnected, "late"}},
       State::kFailed,
       "first",
       {"lower.SetState(2 from upper at 0)"}},
      {"closing after a failure records the closing error",
       {{State::kFailed, "first"}, {State::kConnected, "late"}, {State::kClosed, "closing"}},
       State::kClosed,
       "closing",
       {"lower.SetState(2 from upper at 0)", "lower.SetState(3 from upper at 2)"}},
      {"a second failure keeps the first error",
       {{State::kFailed, "first"}, {State::kFailed, "second"}},
       State::kFailed,
       "first",
       {"lower.SetState(2 from upper at 0)"}},
      {"the same state again is ignored",
       {{State::kConnected, "up"}, {State::kConnected, "again"}},
       State::kConnected,
       "up",
       {"lower.SetState(1 from upper at 0)"}},
      {"the initial state is no move", {{State::kNotConnected, "none"}}, State::kNotConnected, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeLog log;
    RecordingPipe upper("upper", &log);
    DataPipe::Attach(upper, std::make_unique<RecordingPipe>("lower", &log));
    for (const Step& step : c.steps) upper.DataPipe::SetState(nullptr, step.state, PipeError(VAVO_ERROR::SE_NET_TIMEOUT, step.message));
    EXPECT_EQ(log, c.expected_log);
    EXPECT_EQ(upper.state(), c.expected);
    EXPECT_EQ(upper.lower()->state(), c.expected);
    EXPECT_EQ(upper.error().message, c.expected_message);
    EXPECT_EQ(upper.lower()->error().message, c.expected_message);
    upper.DeleteLower();
  }
}

TEST(DataPipeStateTest, OnStateMovesTheUpperPartOnly) {
  ThreePipes pipes;
  pipes.log.clear();
  pipes.middle->DataPipe::DataPipeOnState(pipes.bottom, State::kConnected, DataPipeError());
  EXPECT_EQ(pipes.log, PipeLog{"top.OnState(1 from middle: 0 )"});
  EXPECT_EQ(pipes.top.state(), State::kConnected);
  EXPECT_EQ(pipes.bottom->state(), State::kNotConnected);
}

TEST(DataPipeRaiseErrorTest, ReachesTheOwnerAndTheTransportAndIsLogged) {
  ScopedLogMask mask(kPipeLogMask);
  CaptureLog capture;
  ThreePipes pipes;
  pipes.top.Force(State::kConnected);
  pipes.log.clear();
  const DataPipeError error = PipeError(VAVO_ERROR::SE_NET_TIMEOUT, "timeout");

  pipes.middle->RaiseError(error);

  EXPECT_EQ(pipes.log, (PipeLog{"top.OnState(2 from middle: 32772 timeout)", "bottom.SetState(2 from middle at 2)"}));
  for (DataPipe* pipe : {static_cast<DataPipe*>(&pipes.top), static_cast<DataPipe*>(pipes.middle),
                         static_cast<DataPipe*>(pipes.bottom)}) {
    EXPECT_EQ(pipe->state(), State::kFailed);
    EXPECT_EQ(pipe->error().code, VAVO_ERROR::SE_NET_TIMEOUT);
  }
  const std::string line = "13RecordingPipe[" + FormatString("%p", static_cast<const void*>(pipes.middle)) +
                           "]: raised error SE_NET_TIMEOUT Test error: timeout";
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{line});

  // Raised again on a failed pipe: logged again, nothing else changes.
  pipes.log.clear();
  pipes.middle->RaiseError(PipeError(VAVO_ERROR::SE_NET_STREAM_ERROR, "later"));
  EXPECT_EQ(pipes.log, PipeLog{"bottom.SetState(2 from middle at 2)"});
  EXPECT_EQ(pipes.middle->error().message, "timeout");
  EXPECT_EQ(capture.Lines().size(), 2u);
}

TEST(DataPipeRaiseErrorTest, LogsOnlyWhenBothMaskBitsAreSet) {
  const struct {
    uint32_t mask;
    bool logged;
  } cases[] = {{0x20000001, true}, {0xffffffff, true}, {0x00000001, false}, {0x20000000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    ScopedLogMask mask(c.mask);
    CaptureLog capture;
    DataPipe pipe;
    pipe.RaiseError(PipeError(VAVO_ERROR::SE_NET_STREAM_ERROR, "bad"));
    EXPECT_EQ(pipe.state(), State::kFailed);
    if (c.logged) {
      EXPECT_EQ(capture.Lines(),
                std::vector<std::string>{"8DataPipe[" + FormatString("%p", static_cast<const void*>(&pipe)) +
                                         "]: raised error SE_NET_STREAM_ERROR Test error: bad"});
    } else {
      EXPECT_TRUE(capture.Lines().empty());
    }
  }
}

TEST(DataPipeQuestionsTest, NoPipeKnows) {
  ThreePipes pipes;
  EXPECT_EQ(pipes.top.GetTransport(), TRANSPORT::UNKNOWN);
  EXPECT_STREQ(pipes.top.GetTransportStr(), "UNKNOWN");
  EXPECT_TRUE(pipes.top.IsOutgoing());
  EXPECT_EQ(pipes.top.GetSendBufSize(), -1);
  EXPECT_EQ(pipes.top.GetUpSpeed(), -1);
  EXPECT_EQ(pipes.top.GetDownSpeed(), -1);
  EXPECT_EQ(pipes.top.GetRoundTripTime(), std::nullopt);
  EXPECT_EQ(pipes.top.GetEncryptionProtocolStr(), nullptr);
  EXPECT_TRUE(pipes.top.GetDstAddr().Equals(Unspecified()));
  EXPECT_TRUE(pipes.top.GetLocalAddr().Equals(Unspecified()));

  // Nothing was cached: a pipe that learns later answers the next question.
  pipes.bottom->SetSpeeds(10, 20, 30);
  pipes.bottom->SetRoundTripTime(0);
  pipes.bottom->SetAddresses(Address("10.0.0.1:1000"), Address("10.0.0.2:2000"));
  pipes.middle->SetOutgoing(false);
  EXPECT_EQ(pipes.top.GetUpSpeed(), 10);
  EXPECT_EQ(pipes.top.GetRoundTripTime(), 0u) << "zero is a figure, not unknown";
  EXPECT_EQ(pipes.top.GetSendBufSize(), 30);
  EXPECT_EQ(Text(pipes.top.GetDstAddr()), "10.0.0.2:2000");
  EXPECT_FALSE(pipes.top.IsOutgoing());
}

TEST(DataPipeQuestionsTest, TheCachedPipeAnswersLaterChangesWithoutANewWalk) {
  PipeLog log;
  ThreePipes pipes(std::make_unique<RecordingPipe>("bottom", &log, Address("192.0.2.7:4000"), TRANSPORT::TCP,
                                                   /*incoming=*/true));
  pipes.middle->SetEncryptionProtocol("TLS");
  pipes.bottom->SetSpeeds(100, 200, 65536);

  EXPECT_EQ(Text(pipes.top.GetDstAddr()), "192.0.2.7:4000");
  EXPECT_EQ(pipes.top.GetTransport(), TRANSPORT::TCP);
  EXPECT_STREQ(pipes.top.GetTransportStr(), "TCP");
  EXPECT_FALSE(pipes.top.IsOutgoing());
  EXPECT_STREQ(pipes.top.GetEncryptionProtocolStr(), "TLS");
  EXPECT_EQ(pipes.top.GetUpSpeed(), 100);
  EXPECT_EQ(pipes.top.GetSendBufSize(), 65536);

  // The bottom pipe's new speeds are read from the cached pipe at once; the
  // middle pipe, which now knows speeds too, is not asked again.
  pipes.bottom->SetSpeeds(500, 600, 1 << 20);
  pipes.middle->SetSpeeds(1, 2, 3);
  EXPECT_EQ(pipes.top.GetUpSpeed(), 500);
  EXPECT_EQ(pipes.top.GetDownSpeed(), 600);
  EXPECT_EQ(pipes.top.GetSendBufSize(), 1 << 20);
  // Each asked pipe has caches of its own.
  EXPECT_EQ(pipes.middle->GetUpSpeed(), 1);

  pipes.middle->InvalidateCaches();
  EXPECT_EQ(pipes.top.GetUpSpeed(), 1);
  EXPECT_EQ(pipes.top.GetDownSpeed(), 2);
  EXPECT_EQ(pipes.top.GetSendBufSize(), 3);
}

TEST(DataPipeQuestionsTest, UploadAndDownloadShareTheirAnsweringPipe) {
  ThreePipes pipes;
  pipes.bottom->SetSpeeds(100, 200, 300);
  pipes.middle->SetSpeeds(7, -1, -1);
  EXPECT_EQ(pipes.top.GetUpSpeed(), 7);
  EXPECT_EQ(pipes.top.GetDownSpeed(), -1);
  EXPECT_EQ(pipes.top.GetSendBufSize(), 300);
}

TEST(DataPipeQuestionsTest, EachAddressIsAnsweredByThePipeThatKnowsIt) {
  ThreePipes pipes;
  pipes.middle->SetAddresses(Unspecified(), Address("198.51.100.1:80"));
  pipes.bottom->SetAddresses(Address("10.1.1.1:5000"), Address("10.9.9.9:9"));
  EXPECT_EQ(Text(pipes.top.GetDstAddr()), "198.51.100.1:80");
  EXPECT_EQ(Text(pipes.top.GetLocalAddr()), "10.1.1.1:5000");
}

TEST(DataPipeQuestionsTest, DetachingEmptiesTheCachesAboveAndAttachingDoesNot) {
  ThreePipes pipes;
  pipes.bottom->SetAddresses(Address("10.1.1.1:5000"), Address("10.2.2.2:6000"));
  EXPECT_EQ(Text(pipes.top.GetDstAddr()), "10.2.2.2:6000");

  std::unique_ptr<DataPipe> bottom = pipes.middle->DetachLower();
  ASSERT_EQ(bottom.get(), pipes.bottom);
  EXPECT_EQ(bottom->upper(), nullptr);
  EXPECT_EQ(pipes.middle->lower(), nullptr);
  EXPECT_TRUE(pipes.top.GetDstAddr().Equals(Unspecified()));
  EXPECT_TRUE(pipes.top.GetLocalAddr().Equals(Unspecified()));
  EXPECT_EQ(pipes.middle->DetachLower(), nullptr);

  // A replacement below the middle pipe is found by a new walk; the pipe
  // cached before the attach keeps answering.
  pipes.middle->SetOutgoing(true);
  EXPECT_TRUE(pipes.top.IsOutgoing());
  auto replacement = std::make_unique<RecordingPipe>("replacement", &pipes.log, Address("10.3.3.3:7000"),
                                                     TRANSPORT::uTP2, /*incoming=*/true);
  pipes.bottom = replacement.get();
  DataPipe::Attach(*pipes.middle, std::move(replacement));
  EXPECT_EQ(Text(pipes.top.GetDstAddr()), "10.3.3.3:7000");
  EXPECT_STREQ(pipes.top.GetTransportStr(), "uTP2");
  EXPECT_TRUE(pipes.top.IsOutgoing());
}

TEST(DataPipeQuestionsTest, AddressesAreSetOnceAndNeverToTheUnspecifiedAddress) {
  DataPipe pipe;
  pipe.SetAddresses(Unspecified(), Address("10.0.0.2:2000"));
  EXPECT_TRUE(pipe.GetLocalAddr().Equals(Unspecified()));
  EXPECT_EQ(Text(pipe.GetDstAddr()), "10.0.0.2:2000");

  pipe.SetAddresses(Address("10.0.0.1:1000"), Address("10.0.0.3:3000"));
  EXPECT_EQ(Text(pipe.GetDstAddr()), "10.0.0.2:2000");
  EXPECT_EQ(Text(pipe.GetLocalAddr()), "10.0.0.1:1000");

  pipe.SetAddresses(Address("10.0.0.4:4000"), Address("10.0.0.5:5000"));
  EXPECT_EQ(Text(pipe.GetLocalAddr()), "10.0.0.1:1000");

  // A transport layer made for the unspecified address leaves it unset.
  DataPipe transport(Unspecified(), TRANSPORT::INPROC, /*incoming=*/false);
  transport.SetAddresses(Unspecified(), Address("10.0.0.6:6000"));
  EXPECT_EQ(Text(transport.GetDstAddr()), "10.0.0.6:6000");
  EXPECT_TRUE(transport.IsOutgoing());
  EXPECT_STREQ(transport.GetTransportStr(), "INPROC");
}

// The transport's thread sets speeds and addresses while another thread
// asks the stack; under ThreadSanitizer this shows the fields and caches
// they touch are safe to share.
TEST(DataPipeQuestionsTest, QuestionsMayBeAskedWhileTheTransportUpdates) {
  constexpr int32_t kUpdates = 2000;
  ThreePipes pipes;
  const SockAddr remote = Address("10.4.4.4:4444");
  std::thread transport([&] {
    for (int32_t n = 0; n < kUpdates; ++n) {
      pipes.bottom->SetSpeeds(n, n, n);
      if (n == kUpdates / 2) pipes.bottom->SetAddresses(Unspecified(), remote);
    }
  });
  std::vector<std::string> wrong;
  for (int i = 0; i < kUpdates; ++i) {
    const int32_t up = pipes.top.GetUpSpeed();
    const int64_t buffer = pipes.top.GetSendBufSize();
    const SockAddr address = pipes.top.GetDstAddr();
    if (up < -1 || up >= kUpdates || buffer < -1 || buffer >= kUpdates)
      wrong.push_back(std::to_string(up) + " " + std::to_string(buffer));
    if (!address.Equals(remote) && !address.Equals(Unspecified())) wrong.push_back(Text(address));
  }
  transport.join();
  EXPECT_TRUE(wrong.empty()) << wrong.front();
  EXPECT_EQ(pipes.top.GetUpSpeed(), kUpdates - 1);
  EXPECT_EQ(pipes.top.GetDownSpeed(), kUpdates - 1);
  EXPECT_EQ(Text(pipes.top.GetDstAddr()), "10.4.4.4:4444");
}

TEST(DataPipeDeleteTest, DeletesFromTheBottomUpWithoutTellingTheOwner) {
  PipeLog log;
  RecordingPipe owner("owner", &log);
  {
    auto top = std::make_unique<RecordingPipe>("top", &log);
    auto middle = std::make_unique<RecordingPipe>("middle", &log);
    DataPipe::Attach(*middle, std::make_unique<RecordingPipe>("bottom", &log));
    DataPipe::Attach(*top, std::move(middle));
    DataPipe::Attach(owner, std::move(top));
  }
  owner.Force(State::kConnected);
  log.clear();
  DataPipe* top = owner.lower();

  top->DeleteLower();

  EXPECT_EQ(log, (PipeLog{"bottom destroyed at 3", "middle destroyed at 3"}));
  EXPECT_EQ(top->state(), State::kClosed);
  EXPECT_EQ(top->error().code, VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(top->lower(), nullptr);
  EXPECT_EQ(top->upper(), nullptr);
  EXPECT_EQ(owner.state(), State::kConnected);

  log.clear();
  owner.DeleteLower();
  EXPECT_EQ(log, PipeLog{"top destroyed at 3"});
}

TEST(DataPipeDeleteTest, PassesDownTheCallsForTheTransport) {
  ThreePipes pipes;
  pipes.log.clear();
  pipes.top.ConnectionIdle();
  pipes.top.SetOpt(7, -12);
  pipes.top.PumpWrites();
  pipes.top.Abort();
  EXPECT_EQ(pipes.log, (PipeLog{"top.ConnectionIdle", "middle.ConnectionIdle", "bottom.ConnectionIdle",
                                "top.SetOpt(7, -12)", "middle.SetOpt(7, -12)", "bottom.SetOpt(7, -12)"}));
}

TEST(DataPipeDataTest, TheBaseLeavesEverySpanToTheCaller) {
  ThreePipes pipes;
  ArenaSpan span = ArenaSpan::NewHeap(16);
  uint8_t* const data = span.data();
  // Passed as rvalue references: what a pipe does not take stays here.
  EXPECT_FALSE(pipes.top.Write(nullptr, std::move(span)));
  EXPECT_EQ(span.data(), data);
  EXPECT_EQ(span.size(), 16u);
  pipes.bottom->DataPipeOnData(nullptr, std::move(span));
  EXPECT_EQ(span.data(), data);
  EXPECT_EQ(span.size(), 16u);
}

TEST(DataPipeStopTest, AFailedOrClosedTopPassesTheCallDown) {
  for (State state : {State::kFailed, State::kClosed}) {
    ThreePipes pipes;
    pipes.top.Force(state);
    pipes.log.clear();
    DataPipe::StopList stop_list;
    DataPipe::Stack stack;
    pipes.top.StopStackWorkers(stop_list, stack);
    EXPECT_EQ(pipes.log, (PipeLog{"top.StopStackWorkers", "middle.StopStackWorkers", "bottom.StopStackWorkers"}));
    EXPECT_TRUE(stop_list.empty());
    EXPECT_TRUE(stack.steps.empty());
  }
}

TEST(DataPipeDeathTest, ProgrammingErrorsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* const report = "assert failed .*net/data_pipe.cc";
  for (State state : {State::kNotConnected, State::kConnected}) {
    SCOPED_TRACE(StateText(state));
    ThreePipes pipes;
    pipes.top.Force(state);
    DataPipe::StopList stop_list;
    DataPipe::Stack stack;
    EXPECT_DEATH(pipes.top.StopStackWorkers(stop_list, stack), report);
  }
  DataPipe pipe;
  auto timer = std::make_shared<CountingTimer>();
  pipe.SetTimer(timer);
  EXPECT_DEATH(timer->Fire(), report);
  EXPECT_DEATH(pipe.OnTimer(), report);
}

// Runs the top step until the list is empty or a step made no progress, as
// the connection pool's teardown does.
void Drive(DataPipe::Stack& stack) {
  for (int guard = 0; guard < 100 && !stack.steps.empty(); ++guard) {
    stack.progress = false;
    std::function<void()> step = stack.steps.back();
    step();
    if (!stack.progress) return;
  }
}

TEST(DataPipeStackTest, AwaitRunsTheAppendedStepsLastInFirstOut) {
  DataPipe::Stack stack;
  std::vector<std::string> ran;
  auto finishing = [&](std::string name) {
    return [&stack, &ran, name] {
      ran.push_back(name + " with " + std::to_string(stack.steps.size()));
      stack.RemoveTop();
    };
  };
  stack.Append(finishing("under"));
  stack.Append([&] {
    ran.push_back("waiting");
    stack.Await();
    stack.Append(finishing("first appended"));
    stack.Append(finishing("second appended"));
  });

  Drive(stack);

  EXPECT_EQ(ran, (std::vector<std::string>{"waiting", "second appended with 4", "first appended with 3",
                                           "under with 1"}));
  EXPECT_TRUE(stack.steps.empty());
}

TEST(DataPipeStackTest, AStepWaitingOutsideLeavesNoProgress) {
  DataPipe::Stack stack;
  bool worker_done = false;
  int runs = 0;
  stack.Append([&] {
    ++runs;
    if (worker_done) stack.RemoveTop();
  });
  Drive(stack);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(stack.progress);
  ASSERT_EQ(stack.steps.size(), 1u);

  worker_done = true;
  Drive(stack);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(stack.progress);
  EXPECT_TRUE(stack.steps.empty());
}

TEST(DataPipeTimerTest, FiresTheOwnerAndTakesIntervals) {
  PipeLog log;
  RecordingPipe pipe("pipe", &log);
  pipe.SetTimerInterval(5);  // no timer: nothing
  auto timer = std::make_shared<CountingTimer>();
  pipe.SetTimer(timer);
  EXPECT_EQ(timer->owner(), &pipe);
  pipe.SetTimerInterval(5);
  pipe.SetTimerIntervalMicros(1500);
  EXPECT_EQ(timer->intervals, (std::vector<uint64_t>{5000000, 1500}));
  timer->Fire();
  EXPECT_EQ(log, PipeLog{"pipe.OnTimer"});

  // A new timer replaces the old one, whose last reference goes with it.
  std::weak_ptr<CountingTimer> old = timer;
  timer.reset();
  pipe.SetTimer(std::make_shared<CountingTimer>());
  EXPECT_TRUE(old.expired());
}

TEST(DataPipeTimerTest, FailingOrClosingDropsTheTimer) {
  const struct {
    const char* name;
    void (*move)(ThreePipes&);
    bool dropped;
  } cases[] = {
      {"SetState 1", [](ThreePipes& p) { p.middle->SetState(nullptr, State::kConnected, DataPipeError()); }, false},
      {"SetState 2", [](ThreePipes& p) { p.middle->SetState(nullptr, State::kFailed, DataPipeError()); }, true},
      {"SetState 3", [](ThreePipes& p) { p.top.SetState(nullptr, State::kClosed, DataPipeError()); }, true},
      {"OnState 2", [](ThreePipes& p) { p.bottom->DataPipeOnState(nullptr, State::kFailed, DataPipeError()); }, true},
      {"RaiseError", [](ThreePipes& p) { p.middle->RaiseError(DataPipeError()); }, true},
      {"DeleteLower", [](ThreePipes& p) { p.middle->DeleteLower(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreePipes pipes;
    std::weak_ptr<CountingTimer> watch;
    {
      auto timer = std::make_shared<CountingTimer>();
      watch = timer;
      pipes.middle->SetTimer(std::move(timer));
    }
    c.move(pipes);
    EXPECT_EQ(watch.expired(), c.dropped);
  }
}

TEST(DataPipeTimerTest, APipeMadeFromAPrototypeTakesItsTimerErrorAndTransport) {
  PipeLog log;
  DataPipe prototype(Address("10.0.0.9:9"), TRANSPORT::uTP3, /*incoming=*/true);
  auto timer = std::make_shared<CountingTimer>();
  prototype.SetTimer(timer);

  RecordingPipe pipe("pipe", &log, prototype);

  EXPECT_EQ(prototype.state(), State::kClosed);
  EXPECT_EQ(pipe.state(), State::kNotConnected);
  EXPECT_EQ(pipe.GetTransport(), TRANSPORT::uTP3);
  // Only the transport is copied, not the addresses or the direction.
  EXPECT_TRUE(pipe.GetDstAddr().Equals(Unspecified()));
  EXPECT_TRUE(pipe.IsOutgoing());
  // The timer calls the new pipe, not the closed prototype (whose OnTimer
  // would stop the process).
  EXPECT_EQ(timer->owner(), &pipe);
  timer->Fire();
  EXPECT_EQ(log, PipeLog{"pipe.OnTimer"});
  pipe.SetTimerInterval(2);
  EXPECT_EQ(timer->intervals, std::vector<uint64_t>{2000000});

  // A failed prototype hands on its error, not its state.
  DataPipe failed;
  failed.RaiseError(PipeError(VAVO_ERROR::SE_NET_STREAM_ERROR, "gone"));
  DataPipe copy(failed);
  EXPECT_EQ(copy.state(), State::kNotConnected);
  EXPECT_EQ(copy.error().code, VAVO_ERROR::SE_NET_STREAM_ERROR);
  EXPECT_EQ(copy.error().message, "gone");
  EXPECT_EQ(failed.state(), State::kClosed);
}

TEST(DataPipeTimerTest, APrototypeWithATransportIsClosedAndKeepsNothing) {
  DataPipe prototype;
  prototype.SetSpeeds(1, 2, 3);
  DataPipe pipe(prototype, Address("10.0.0.8:8"), TRANSPORT::RELAY, /*incoming=*/false);
  EXPECT_EQ(prototype.state(), State::kClosed);
  EXPECT_EQ(Text(pipe.GetDstAddr()), "10.0.0.8:8");
  EXPECT_STREQ(pipe.GetTransportStr(), "RELAY");
  EXPECT_TRUE(pipe.IsOutgoing());
  EXPECT_EQ(pipe.GetUpSpeed(), -1);
}

TEST(DataPipeTimerTest, ATimerOutlivingItsPipeCallsNobody) {
  PipeLog log;
  auto timer = std::make_shared<CountingTimer>();
  {
    RecordingPipe pipe("pipe", &log);
    pipe.SetTimer(timer);
  }
  EXPECT_EQ(timer->owner(), nullptr);
  timer->Fire();
  EXPECT_EQ(log, PipeLog{"pipe destroyed at 0"});
}

}  // namespace
}  // namespace zuza
