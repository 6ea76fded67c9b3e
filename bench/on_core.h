#pragma once
// The core message thread of a benchmark: CoreThreadRun starts it with a
// worker pool and disk I/O attached and stops it when it goes; OnCore runs a
// function on it from the benchmark's thread and waits for its result.

#include <future>
#include <memory>
#include <utility>

#include "core/message_thread.h"
#include "platform/thread_record.h"

namespace zuza {

// Declared before what the core thread's work touches, so that those go
// first. Messages still queued when it stops are dropped.
class CoreThreadRun {
 public:
  CoreThreadRun(std::shared_ptr<WorkerPool> pool, std::shared_ptr<DiskIO> disk_io) {
    GetVavoMessageThread()->AttachWorkerPool(std::move(pool));
    GetVavoMessageThread()->AttachDiskIO(std::move(disk_io));
    GetVavoMessageThread()->Start(&record_, nullptr);
  }
  ~CoreThreadRun() {
    GetVavoMessageThread()->Stop(&record_);
    GetVavoMessageThread()->DropPendingMessages();
  }
  CoreThreadRun(const CoreThreadRun&) = delete;
  CoreThreadRun& operator=(const CoreThreadRun&) = delete;

 private:
  ThreadRecord record_;
};

template <typename Function>
auto OnCore(Function function) {
  using Result = decltype(function());
  auto done = std::make_shared<std::promise<Result>>();
  std::future<Result> result = done->get_future();
  PostCallbackToMessageThread([function, done] { done->set_value(function()); });
  return result.get();
}

}  // namespace zuza
