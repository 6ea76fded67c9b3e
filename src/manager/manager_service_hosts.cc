#include "manager/manager_service_hosts.h"

#include <memory>
#include <vector>

#include "core/core_sequence.h"
#include "core/usage_counters.h"
#include "logging/zklog.h"
#include "manager/vavo_manager.h"

namespace zuza {

uint64_t ManagerFeedbackHost::NextFeedbackId() { return manager_.NextEventId(); }

EventNotificationsController* ManagerFeedbackHost::GetFeedbackNotifications() {
  return &manager_.GetEventNotifications();
}

std::vector<std::shared_ptr<BaseTransfer>> ManagerFeedbackHost::GetFeedbackTransfers() {
  ZUZA_DCHECK_CORE_LOCKED();
  return manager_.GetTransfers();
}

LogClass* ManagerFeedbackHost::GetFeedbackLogger() { return GetLogger(); }

uint32_t ManagerFeedbackHost::GetFeedbackRandomNumber() {
  return static_cast<uint32_t>(GetUsageCounters().GetRandomNumber());
}

std::shared_ptr<RunContext> ManagerFeedbackHost::GetFeedbackRunContext() { return manager_.GetRunContext(); }

bool ManagerEventNotificationsHost::IsStateLoaded() const { return manager_.IsStateLoaded(); }

bool ManagerEventNotificationsHost::IsShuttingDown() const { return manager_.IsShuttingDown(); }

VavoMasterFolder* ManagerEventNotificationsHost::GetMasterFolder() const { return manager_.GetMasterFolder(); }

bool ManagerEventNotificationsHost::HasFolder(const BaseTransfer* folder) const {
  return manager_.HasFolder(folder);
}

size_t ManagerEventNotificationsHost::CountUserFolders() const { return manager_.CountUserFolders(); }

size_t ManagerEventNotificationsHost::CountSelectiveFolders() const { return manager_.CountSelectiveFolders(); }

size_t ManagerEventNotificationsHost::CountPendingAccessRequests() const {
  return manager_.CountPendingAccessRequests();
}

MarketingFigures ManagerEventNotificationsHost::GetMarketingFigures() const {
  return manager_.GetMarketingFigures();
}

void ManagerEventNotificationsHost::ScheduleSaveState() { manager_.ScheduleSaveState(); }

const std::shared_ptr<RunContext>& ManagerEventNotificationsHost::GetRunContext() const {
  return manager_.GetRunContext();
}

bool ManagerTransferEventsHost::IsShuttingDown() const { return manager_.IsShuttingDown(); }

bool ManagerTransferEventsHost::HasTransferWithId(uint64_t folder_id) const {
  return manager_.HasTransferWithId(folder_id);
}

}  // namespace zuza
