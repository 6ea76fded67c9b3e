#pragma once
// A NUMA layout given as the node of each processor. While it lives it is the
// installed layout and the affinity masks are recomputed from it on next use;
// the destructor restores the previous layout and forgets the masks again.

#include <vector>

#include "platform/affinity_masks.h"

namespace zuza {

class FakeNumaLayout : public NumaLayout {
 public:
  // node_of_cpu[i] is the node of processor i (negative: cannot be determined).
  explicit FakeNumaLayout(std::vector<int> node_of_cpu);
  ~FakeNumaLayout() override;
  FakeNumaLayout(const FakeNumaLayout&) = delete;
  FakeNumaLayout& operator=(const FakeNumaLayout&) = delete;

  int NumConfiguredCpus() override { return static_cast<int>(node_of_cpu_.size()); }
  int NodeOfCpu(int cpu) override { return node_of_cpu_[static_cast<size_t>(cpu)]; }

 private:
  std::vector<int> node_of_cpu_;
  NumaLayout* previous_;
};

}  // namespace zuza
