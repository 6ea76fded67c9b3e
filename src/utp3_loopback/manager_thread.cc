#include "utp3_loopback/manager_thread.h"

#include <utility>

#include "utp3/sleep.h"

namespace zuza {

namespace Utp3 {

ManagerThread::ManagerThread(std::vector<std::shared_ptr<Context>> contexts)
    : contexts_(std::move(contexts)), thread_([this] { Loop(); }) {}

ManagerThread::~ManagerThread() {
  Stop();
}

void ManagerThread::Run(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(packaged));
  }
  done.get();
}

bool ManagerThread::WaitUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool result = false;
    Run([&] { result = done(); });
    if (result) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void ManagerThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

void ManagerThread::Loop() {
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    std::deque<std::packaged_task<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      tasks.swap(tasks_);
    }
    for (std::packaged_task<void()>& task : tasks) task();
    for (const std::shared_ptr<Context>& context : contexts_) context->Tick();
    // The manager's own pace, one tick a millisecond.
    next += std::chrono::milliseconds(1);
    const auto now = std::chrono::steady_clock::now();
    if (next > now) {
      SleepMicros(std::chrono::duration_cast<std::chrono::microseconds>(next - now));
    } else {
      next = now;
    }
  }
}

}  // namespace Utp3

}  // namespace zuza
