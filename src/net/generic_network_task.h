#pragma once
// GenericNetworkTask: one function object to run on the network thread,
// posted with Network_PostTask. Running a task without a function is a
// programming error and throws std::bad_function_call there.

#include <functional>

namespace zuza {

class GenericNetworkTask {
 public:
  explicit GenericNetworkTask(std::function<void()> function) : function_(std::move(function)) {}
  virtual ~GenericNetworkTask() = default;
  GenericNetworkTask(const GenericNetworkTask&) = delete;
  GenericNetworkTask& operator=(const GenericNetworkTask&) = delete;

  virtual void Run() { function_(); }

 private:
  std::function<void()> function_;
};

}  // namespace zuza
