#pragma once
// ProcessHook<Function, Tag>: a plain function pointer that an upper layer
// installs and a lower one calls, the lower layer's way up without an
// include. Null until installed; kept for the process's life. Install and
// Installed from any thread: what the installer set up before installing is
// seen by whoever calls the hook. Tag tells apart two hooks of one function
// type.

#include <atomic>

namespace zuza {

template <typename Function, typename Tag>
class ProcessHook {
 public:
  static void Install(Function function) { slot_.store(function, std::memory_order_release); }
  static Function Installed() { return slot_.load(std::memory_order_acquire); }

 private:
  static inline std::atomic<Function> slot_{nullptr};
};

}  // namespace zuza
