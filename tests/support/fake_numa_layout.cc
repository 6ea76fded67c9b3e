#include "support/fake_numa_layout.h"

#include <utility>

namespace zuza {

FakeNumaLayout::FakeNumaLayout(std::vector<int> node_of_cpu)
    : node_of_cpu_(std::move(node_of_cpu)), previous_(InstallNumaLayout(this)) {
  ResetThreadAffinityMasks();
}

FakeNumaLayout::~FakeNumaLayout() {
  InstallNumaLayout(previous_);
  ResetThreadAffinityMasks();
}

}  // namespace zuza
