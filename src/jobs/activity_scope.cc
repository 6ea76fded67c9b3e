#include "jobs/activity_scope.h"

#include <utility>

namespace zuza {

ActivityScope::ActivityScope(Activity activity, const std::shared_ptr<JobActivityMonitor>& monitor,
                             const std::string& description)
    : ActivityScope([text = description] { return text; }) {
  Register(activity, monitor);
}

ActivityScope::ActivityScope(std::function<std::string()> description_fn)
    : description_fn_(std::move(description_fn)) {}

ActivityScope::~ActivityScope() {
  EndActivity();
}

void ActivityScope::Register(Activity activity, const std::shared_ptr<JobActivityMonitor>& monitor) {
  SetActivity(activity, monitor);
  NotifyQueued();
  // Only the monitor's start bookkeeping matters; Run does nothing.
  Execute();
}

void ActivityScope::EndActivity() {
  if (ended_) return;
  ended_ = true;
  FinishActivity();
}

bool ActivityScope::Run() {
  return true;
}

void ActivityScope::Complete() {}

std::string ActivityScope::GetDescription() const {
  return description_fn_ ? description_fn_() : std::string();
}

}  // namespace zuza
