#pragma once
// NetworkTaskQueue: the tasks other threads post to the network thread.
// The queue refuses tasks (destroying them unrun) until it is opened and
// after it is closed for the final drain. Its mutex is never held while a
// task runs, so a task may post further tasks; those run on the next pass.

#include <memory>
#include <mutex>
#include <vector>

#include "net/generic_network_task.h"

namespace zuza {

class NetworkTaskQueue {
 public:
  // False when the queue refused the task (it has been destroyed).
  bool Post(std::unique_ptr<GenericNetworkTask> task);
  void SetAccepting(bool accepting);
  // Runs, in order, and destroys every task queued before the call.
  void RunAll();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<GenericNetworkTask>> tasks_;  // under mutex_
  bool accepting_ = false;                                  // under mutex_
};

}  // namespace zuza
