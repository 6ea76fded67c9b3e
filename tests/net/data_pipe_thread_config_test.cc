// The default thread config on the process's core message thread: posted
// functions run there in order and stop running with it, and a pipe timer
// made with it fires there.

#include "net/data_pipe_thread_config.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "core/message_thread.h"
#include "core/message_thread_fixture.h"
#include "net/data_pipe_msg_thread_timer.h"
#include "recording_pipe.h"

namespace zuza {
namespace {

using DefaultThreadConfigTest = MessageThreadTest;

TEST_F(DefaultThreadConfigTest, PostsRunInOrderOnTheCoreThreadUntilItStops) {
  const DataPipeThreadConfig& config = DataPipeThreadConfig::GetDefaultConfig();
  EXPECT_EQ(&config, &DataPipeThreadConfig::GetDefaultConfig());
  EXPECT_TRUE(config.is_running());
  // No worker pool is attached to the thread here.
  EXPECT_EQ(config.completion_queue(), -1);

  std::vector<int> order;  // written on the core thread only
  bool on_core = true;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  for (int i = 0; i < 5; ++i) {
    config.post([&order, &on_core, i] {
      on_core = on_core && IsOnMessageThread();
      order.push_back(i);
    });
  }
  config.post([done] { done->set_value(); });
  ran.wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(on_core);

  StopThread();
  EXPECT_FALSE(config.is_running());
  bool ran_after_stop = false;
  config.post([&ran_after_stop] { ran_after_stop = true; });
  thread_->DropPendingMessages();
  EXPECT_FALSE(ran_after_stop);
}

TEST_F(DefaultThreadConfigTest, APipeTimerFiresOnTheCoreThread) {
  struct TimedPipe : RecordingPipe {
    using RecordingPipe::RecordingPipe;
    void OnTimer() override { fired->set_value(IsOnMessageThread()); }
    std::shared_ptr<std::promise<bool>> fired = std::make_shared<std::promise<bool>>();
  };
  PipeLog log;
  TimedPipe pipe("pipe", &log);
  std::future<bool> fired = pipe.fired->get_future();
  OnCore([&pipe] {
    pipe.SetTimer(std::make_shared<DataPipeMsgThreadTimer>(DataPipeThreadConfig::GetDefaultConfig()));
    pipe.SetTimerIntervalMicros(1000);
  });
  EXPECT_TRUE(fired.get());
  // The timer goes on the core thread, where its list is.
  OnCore([&pipe] { pipe.SetTimer(nullptr); });
}

}  // namespace
}  // namespace zuza
