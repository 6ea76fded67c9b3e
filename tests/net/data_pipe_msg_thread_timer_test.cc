// The pipe timer on a thread's timer list, with a fake clock: the test
// plays the thread and ticks the list.

#include "net/data_pipe_msg_thread_timer.h"

#include <gtest/gtest.h>

#include <memory>

#include "net/data_pipe_thread_config.h"
#include "platform/timer_list.h"
#include "recording_pipe.h"
#include "support/fake_clock.h"

namespace zuza {
namespace {

class MsgThreadTimerTest : public ::testing::Test {
 protected:
  MsgThreadTimerTest() {
    config_.add_timer = [this](std::shared_ptr<Timer> timer) { list_.Add(std::move(timer)); };
    timer_ = std::make_shared<DataPipeMsgThreadTimer>(config_);
    pipe_.SetTimer(timer_);
  }

  // Ticks the list after the clock moved on; the number of firings since
  // the last call.
  size_t FiredAfter(uint64_t microseconds) {
    clock_.AdvanceMicroseconds(microseconds);
    list_.Tick();
    size_t fired = 0;
    for (const std::string& line : log_) fired += line == "pipe.OnTimer";
    log_.clear();
    return fired;
  }

  FakeClock clock_;
  TimerList list_{0};
  DataPipeThreadConfig config_;
  PipeLog log_;
  RecordingPipe pipe_{"pipe", &log_};
  std::shared_ptr<DataPipeMsgThreadTimer> timer_;
};

TEST_F(MsgThreadTimerTest, ZeroOnAnUnarmedTimerDoesNothing) {
  pipe_.SetTimerIntervalMicros(0);
  EXPECT_EQ(list_.size(), 0u);
  EXPECT_EQ(FiredAfter(10000000), 0u);
}

TEST_F(MsgThreadTimerTest, ArmingTwiceFiresOnceAfterTheSecondArming) {
  pipe_.SetTimerIntervalMicros(2000000);
  EXPECT_EQ(FiredAfter(1000000), 0u);
  pipe_.SetTimerIntervalMicros(2000000);
  EXPECT_EQ(list_.size(), 1u);  // the same thread timer, re-armed
  EXPECT_EQ(FiredAfter(1999999), 0u);
  EXPECT_EQ(FiredAfter(1), 1u);
  EXPECT_EQ(FiredAfter(10000000), 0u);
  // Each arming fires once; the owner arms it again.
  pipe_.SetTimerInterval(1);
  EXPECT_EQ(FiredAfter(1000000), 1u);
  EXPECT_EQ(list_.size(), 1u);
}

TEST_F(MsgThreadTimerTest, CancellingOrDroppingTheTimerKeepsItFromFiring) {
  pipe_.SetTimerIntervalMicros(500000);
  pipe_.SetTimerIntervalMicros(0);
  EXPECT_EQ(FiredAfter(1000000), 0u);
  pipe_.SetTimerIntervalMicros(500000);
  EXPECT_EQ(FiredAfter(500000), 1u);

  pipe_.SetTimerIntervalMicros(500000);
  // A pipe that fails drops its timer, the last reference here too.
  timer_.reset();
  pipe_.Force(DataPipe::State::kFailed);
  EXPECT_EQ(FiredAfter(1000000), 0u);
  EXPECT_EQ(list_.size(), 0u);  // the dead entry went at the tick
}

}  // namespace
}  // namespace zuza
