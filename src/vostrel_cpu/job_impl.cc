#include "vostrel_cpu/job_impl.h"

namespace zuza {
namespace VostrelCpu {

IJobImpl::~IJobImpl() = default;

}  // namespace VostrelCpu
}  // namespace zuza
