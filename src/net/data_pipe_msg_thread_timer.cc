#include "net/data_pipe_msg_thread_timer.h"

#include "net/data_pipe_thread_config.h"
#include "platform/timer_list.h"

namespace zuza {

DataPipeMsgThreadTimer::DataPipeMsgThreadTimer(const DataPipeThreadConfig& config) : config_(&config) {}

DataPipeMsgThreadTimer::~DataPipeMsgThreadTimer() = default;

void DataPipeMsgThreadTimer::SetInterval(uint64_t microseconds) {
  if (microseconds == 0) {
    thread_timer_.reset();
    return;
  }
  if (thread_timer_) {
    thread_timer_->Rearm(microseconds);
    return;
  }
  auto timer = std::make_shared<Timer>();
  // The thread timer lives only as long as this object holds it, so the
  // callback never outlives this.
  timer->InitWithCallback([this] { Fire(); }, microseconds, 0);
  thread_timer_ = timer;
  config_->add_timer(std::move(timer));
}

}  // namespace zuza
