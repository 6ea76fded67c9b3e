#include "jobs/job_target_description.h"

namespace zuza {

std::string DescribeJobTarget(std::string_view path) {
  return std::string(path);
}

}  // namespace zuza
