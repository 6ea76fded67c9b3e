#include "net/data_pipe_message_thread.h"

#include <utility>

#include "net/arena_span_queue.h"
#include "net/data_pipe_thread_config.h"

namespace zuza {

DataPipeMessageThread::DataPipeMessageThread(const DataPipeThreadConfig& config)
    : DataPipeToDifferentThread(GetPipeQueueSize() / 10, GetPipeQueueSize()), config_(&config) {}

// Closing the lower side with SE_SHUTTING_DOWN when the pipe goes while the
// manager shuts down waits for the manager's shutting-down flag to be
// readable below the manager (VavoManager::~VavoManager sets it).
DataPipeMessageThread::~DataPipeMessageThread() = default;

void DataPipeMessageThread::PostToThread(std::function<void()> function) {
  config_->post(std::move(function));
}

bool DataPipeMessageThread::IsThreadRunning() {
  return config_->is_running();
}

}  // namespace zuza
