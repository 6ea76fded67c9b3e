#include <memory>

#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "management_agent/managed_client.h"
#include "management_agent/mc_actions_handler.h"

namespace zuza {

void ManagedClient::InitConsoleActions() {
  if (actions_handler_) return;
  std::shared_ptr<DiskIO> disk_io = run_context_ ? run_context_->disk_io() : nullptr;
  // One worker: the actions' jobs run one at a time, in the order queued.
  actions_drive_id_ = disk_io ? disk_io->CreateAnonymousPool(1) : -1;
  actions_handler_ = std::make_shared<MCActionsHandler>(shared_from_this(), disk_io, actions_drive_id_);
}

}  // namespace zuza
