#pragma once
// FileAttributesActivityScope: the activity scope of writing one entry's
// attributes to disk (VavoFilesController::WriteEntryAttributes). The write
// has two steps, the file times and then the access-control lists, and the
// scope's description follows them: the path while the times are written,
// "<operation> ACL on <path>" once the owner has entered the access-control
// phase.
//
// Built, switched and destroyed on the thread that writes the attributes;
// the monitor reads the description from the core thread, hence the atomic
// phase and the operation text that never changes while registered.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "jobs/activity_scope.h"

namespace zuza {

class FileAttributesActivityScope : public ActivityScope {
 public:
  FileAttributesActivityScope(const std::shared_ptr<JobActivityMonitor>& monitor, const std::string& path,
                              const std::string& operation);
  ~FileAttributesActivityScope() override;

  // The times are written; the access-control lists come next.
  void EnterAclPhase() { phase_.store(1, std::memory_order_seq_cst); }

  std::string GetDescription() const override;

 protected:
  // For tests of the description forms: a scope whose base description
  // function is given (possibly empty), registered like any other.
  FileAttributesActivityScope(const std::shared_ptr<JobActivityMonitor>& monitor,
                              std::function<std::string()> description_fn, const std::string& operation);
  // Only 1 selects the access-control form.
  void SetPhase(int32_t phase) { phase_.store(phase, std::memory_order_seq_cst); }

 private:
  // 0 while the times are written, 1 while the access-control lists are.
  std::atomic<int32_t> phase_{0};
  const std::string operation_;
};

}  // namespace zuza
