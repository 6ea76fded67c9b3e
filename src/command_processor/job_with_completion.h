#pragma once
// JobWithCompletion<Result>: a disk job made of two functions: the work,
// run on the disk thread, whose result is kept, and the completion, which
// receives that result on the completion thread (the core message thread).
// Each function holds by value what it needs.

#include <functional>
#include <utility>

#include "jobs/worker_job.h"

namespace zuza {
namespace VostrelCpu {

template <typename Result>
class JobWithCompletion : public Worker::Job {
 public:
  JobWithCompletion(std::function<Result()> work, std::function<void(Result&&)> completion)
      : work_(std::move(work)), completion_(std::move(completion)) {}

  bool Run() override {
    result_ = work_();
    return true;
  }
  void Complete() override {
    if (completion_) completion_(std::move(result_));
  }

 private:
  std::function<Result()> work_;
  std::function<void(Result&&)> completion_;
  Result result_{};
};

// A job whose work has no result to hand back.
inline Worker::JobPtr JobWithoutCompletion(std::function<void()> work) {
  return Worker::JobPtr(new JobWithCompletion<int>(
      [work = std::move(work)] {
        work();
        return 0;
      },
      nullptr));
}

}  // namespace VostrelCpu
}  // namespace zuza
