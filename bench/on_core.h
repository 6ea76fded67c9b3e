#pragma once
// Runs a function on the core message thread from a benchmark's thread and
// waits for its result. The thread must be running.

#include <future>
#include <memory>

#include "core/message_thread.h"

namespace zuza {

template <typename Function>
auto OnCore(Function function) {
  using Result = decltype(function());
  auto done = std::make_shared<std::promise<Result>>();
  std::future<Result> result = done->get_future();
  PostCallbackToMessageThread([function, done] { done->set_value(function()); });
  return result.get();
}

}  // namespace zuza
