#include "file_jobs/file_attributes_activity_scope.h"

#include <utility>

#include "base/strfmt.h"
#include "jobs/job_activity_report.h"

namespace zuza {

FileAttributesActivityScope::FileAttributesActivityScope(const std::shared_ptr<JobActivityMonitor>& monitor,
                                                         const std::string& path, const std::string& operation)
    : FileAttributesActivityScope(
          monitor, [text = DescribeJobPath(path)] { return text; }, operation) {}

FileAttributesActivityScope::FileAttributesActivityScope(const std::shared_ptr<JobActivityMonitor>& monitor,
                                                         std::function<std::string()> description_fn,
                                                         const std::string& operation)
    : ActivityScope(std::move(description_fn)), operation_(operation) {
  // Registered only now: the monitor may describe the scope from here on.
  Register(kFileAttributes, monitor);
}

FileAttributesActivityScope::~FileAttributesActivityScope() {
  // The description reads operation_; the scope leaves the monitor before
  // the member goes.
  EndActivity();
}

std::string FileAttributesActivityScope::GetDescription() const {
  if (phase_.load(std::memory_order_seq_cst) != 1) return ActivityScope::GetDescription();
  return FormatString("%s ACL on %s", operation_.c_str(), ActivityScope::GetDescription().c_str());
}

}  // namespace zuza
