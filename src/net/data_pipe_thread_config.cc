#include "net/data_pipe_thread_config.h"

#include <utility>

#include "core/message_thread.h"
#include "platform/timer_list.h"

namespace zuza {

const DataPipeThreadConfig& DataPipeThreadConfig::GetDefaultConfig() {
  static const DataPipeThreadConfig config{
      .add_timer = [](std::shared_ptr<Timer> timer) { GetVavoMessageThread()->AddTimer(timer); },
      .completion_queue = []() -> int32_t {
        return HasMessageThread() ? GetVavoMessageThread()->GetCompletionQueueId() : -1;
      },
      .post = [](std::function<void()>&& function) { PostCallbackToMessageThread(std::move(function)); },
      .is_running = [] { return IsMessageThreadRunning(); },
  };
  return config;
}

}  // namespace zuza
