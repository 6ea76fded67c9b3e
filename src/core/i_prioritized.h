#pragma once
// IPrioritized: a priority that several kinds of objects carry (core error
// entries, and later peers and transfers), 0 until set. Not thread-safe: the
// owner keeps it on one thread.

#include <cstdint>

namespace zuza {

class IPrioritized {
 public:
  virtual ~IPrioritized() = default;
  virtual void SetPriority(int32_t priority) { priority_ = priority; }
  int32_t GetPriority() const { return priority_; }

 protected:
  IPrioritized() = default;
  IPrioritized(const IPrioritized&) = default;
  IPrioritized& operator=(const IPrioritized&) = default;

 private:
  int32_t priority_ = 0;
};

}  // namespace zuza
