// The manager's side of applying vavo.conf: the global settings store.

#include <memory>
#include <utility>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "discovery/tracker_controller.h"
#include "manager/vavo_manager.h"
#include "settings/transfer_settings.h"

namespace zuza {

// The context's store is changed in place: everything that reads it through
// the manager's context does so under the core lock; holders of copies
// (folders, services) keep the store they were made with.
void VavoManager::ReplaceGlobalSettings(std::shared_ptr<TransferSettings> settings) {
  CoreLock lock;
  const std::shared_ptr<TransferSettings>& current = run_context_->settings();
  // The first store is the parentless default, every setting in it: nothing
  // of it is the manager's own.
  if (current && current->HasParent()) {
    BencodedDict values;
    current->SaveToDict(&values);
    settings->LoadFromDict(values);
  }
  run_context_->set_settings(std::move(settings));
  Tracker::Controller::Instance().SetSettings(run_context_->settings());
}

}  // namespace zuza
