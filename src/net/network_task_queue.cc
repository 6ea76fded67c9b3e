#include "net/network_task_queue.h"

namespace zuza {

bool NetworkTaskQueue::Post(std::unique_ptr<GenericNetworkTask> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (accepting_) {
      tasks_.push_back(std::move(task));
      return true;
    }
  }
  // Destroyed outside the mutex: its destructor may post.
  task.reset();
  return false;
}

void NetworkTaskQueue::SetAccepting(bool accepting) {
  std::lock_guard<std::mutex> lock(mutex_);
  accepting_ = accepting;
}

void NetworkTaskQueue::RunAll() {
  std::vector<std::unique_ptr<GenericNetworkTask>> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks.swap(tasks_);
  }
  for (std::unique_ptr<GenericNetworkTask>& task : tasks) {
    task->Run();
    task.reset();
  }
}

size_t NetworkTaskQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

}  // namespace zuza
