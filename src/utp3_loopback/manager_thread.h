#pragma once
// ManagerThread: plays the UDP socket manager for the engine's tests and
// benchmarks. It is the owner's thread of its contexts: it ticks each one
// every millisecond and runs the caller's owner operations between ticks.
//
// Threads: Run, WaitUntil and Stop from any thread but the manager's own.

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "utp3/context.h"

namespace zuza {

namespace Utp3 {

class ManagerThread {
 public:
  explicit ManagerThread(std::vector<std::shared_ptr<Context>> contexts);
  ~ManagerThread();
  ManagerThread(const ManagerThread&) = delete;
  ManagerThread& operator=(const ManagerThread&) = delete;

  // Runs task on the manager's thread between two ticks and waits for it;
  // what it throws is thrown here.
  void Run(std::function<void()> task);
  // Evaluates done on the manager's thread after each tick until it holds;
  // false at the deadline.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds timeout);
  // Ends the ticks; the contexts' owner is the caller's thread from then on.
  void Stop();

 private:
  void Loop();

  std::vector<std::shared_ptr<Context>> contexts_;
  std::mutex mutex_;
  std::deque<std::packaged_task<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace Utp3

}  // namespace zuza
