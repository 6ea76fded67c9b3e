#pragma once
// ActivityScope: makes an operation that runs inside some other job's work
// visible to the job activity monitor as a job of its own. The scope is a
// Worker::Job that is never queued: building it declares the activity and
// marks it started, destroying it ends the activity. While it lives the
// monitor sees one running job with the scope's type name and description,
// and reports it as stuck under them when the operation hangs.
//
// A scope is an automatic object of the thread that runs the covered
// operation; it is never shared or handed to a pool, so its Run and Complete
// are never driven by a worker. The monitor's periodic check may call
// GetDescription and GetTypeName from the core thread at any moment while the
// scope is registered, so everything a description reads is in place before
// registration and released only after the scope has left the monitor.
// The monitor is held weakly (through the job base): it may go away on
// another thread while a scope lives, and then ending the scope does nothing.

#include <functional>
#include <memory>
#include <string>

#include "jobs/worker_job.h"

namespace zuza {

class JobActivityMonitor;

class ActivityScope : public Worker::Job {
 public:
  // Registers at once. An empty monitor leaves the scope without an activity
  // and the monitor learns nothing.
  ActivityScope(Activity activity, const std::shared_ptr<JobActivityMonitor>& monitor,
                const std::string& description);
  ~ActivityScope() override;
  ActivityScope(const ActivityScope&) = delete;
  ActivityScope& operator=(const ActivityScope&) = delete;

  // Never driven by a worker: the work is the covered operation itself.
  bool Run() override;
  void Complete() override;
  // The fixed description; empty when the scope was given no description
  // function.
  std::string GetDescription() const override;

 protected:
  // For derived scopes: the description function is set but nothing is
  // registered; the derived constructor calls Register once its own members
  // are in place.
  explicit ActivityScope(std::function<std::string()> description_fn);
  // Declares the activity, then counts the scope as queued and started.
  void Register(Activity activity, const std::shared_ptr<JobActivityMonitor>& monitor);
  // Leaves the monitor; a second call does nothing. A derived scope whose
  // description reads its own members calls this first in its destructor.
  void EndActivity();

 private:
  // Set before registration and never changed while registered.
  std::function<std::string()> description_fn_;
  bool ended_ = false;
};

}  // namespace zuza
