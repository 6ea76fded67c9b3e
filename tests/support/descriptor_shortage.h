#pragma once
// DescriptorShortage: the process out of descriptors for a scope, so a test
// can see what runs short of them.

#include <sys/resource.h>

#include <vector>

namespace zuza {

// Takes every descriptor the process may open but one, under a soft limit
// lowered for the scope; the limit and the descriptors come back with
// Release or the destructor.
class DescriptorShortage {
 public:
  DescriptorShortage();
  ~DescriptorShortage() { Release(); }
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

  bool ok() const { return lowered_ && !taken_.empty(); }
  void Release();

 private:
  rlimit saved_{};
  bool lowered_ = false;
  std::vector<int> taken_;
};

}  // namespace zuza
