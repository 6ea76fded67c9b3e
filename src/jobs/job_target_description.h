#pragma once
// The description that a job working on one path gives the activity
// monitor.

#include <string>
#include <string_view>

namespace zuza {

// The path itself, unchanged.
std::string DescribeJobTarget(std::string_view path);

}  // namespace zuza
