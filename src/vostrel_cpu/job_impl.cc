#include "vostrel_cpu/job_impl.h"

namespace zuza::VostrelCpu {

IJobImpl::~IJobImpl() = default;

}  // namespace zuza::VostrelCpu
