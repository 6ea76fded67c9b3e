#pragma once
// DataPipeThreadConfig: the four operations that bind the upper side of a
// connection stack to one thread. The cross-thread pipe on that side posts
// its deliveries through it, and the pipe timer registers its thread timer
// with it. A config outlives every pipe and timer made with it.
//
// Posting must keep order: the stop protocol of the cross-thread pipes
// waits for a function it posted last and counts on everything posted
// before having run by then. An empty member that is used is a programming
// error (std::bad_function_call).

#include <cstdint>
#include <functional>
#include <memory>

namespace zuza {

class Timer;

struct DataPipeThreadConfig {
  // Registers the timer with the thread's timer list, which keeps only a
  // weak reference: the caller's reference keeps it armed.
  std::function<void(std::shared_ptr<Timer>)> add_timer;
  // The completion-queue id under which worker jobs complete on the thread;
  // -1 when there is none.
  std::function<int32_t()> completion_queue;
  // Runs the function later on the thread, in posting order; a thread that
  // has stopped drops it unrun.
  std::function<void(std::function<void()>&&)> post;
  // True while the thread exists and will still run posted functions.
  std::function<bool()> is_running;

  // The process-wide config bound to the core message thread, made on first
  // use (thread-safe) and destroyed at process exit. Its timers register
  // under the core lock, that is on the core message thread.
  static const DataPipeThreadConfig& GetDefaultConfig();
};

}  // namespace zuza
