#pragma once
// The manager's answers to the services below it that ask for a host: the
// feedback reports (feedback/feedback_host.h), the event notifications
// (notifications/event_notifications_host.h) and the transfers' events logs
// (history_reporter/transfer_event_handler.h). Each forwards to the manager,
// which owns them and outlives them.
//
// Threads: as their interfaces say; the manager's members they call take
// the core lock where those interfaces are called without it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "feedback/feedback_host.h"
#include "history_reporter/transfer_event_handler.h"
#include "notifications/event_notifications_host.h"

namespace zuza {

class VavoManager;

class ManagerFeedbackHost final : public FeedbackHost {
 public:
  explicit ManagerFeedbackHost(VavoManager& manager) : manager_(manager) {}

  uint64_t NextFeedbackId() override;
  EventNotificationsController* GetFeedbackNotifications() override;
  std::vector<std::shared_ptr<BaseTransfer>> GetFeedbackTransfers() override;
  LogClass* GetFeedbackLogger() override;
  uint32_t GetFeedbackRandomNumber() override;
  std::shared_ptr<RunContext> GetFeedbackRunContext() override;

 private:
  VavoManager& manager_;
};

class ManagerEventNotificationsHost final : public EventNotificationsHost {
 public:
  explicit ManagerEventNotificationsHost(VavoManager& manager) : manager_(manager) {}

  bool IsStateLoaded() const override;
  bool IsShuttingDown() const override;
  VavoMasterFolder* GetMasterFolder() const override;
  bool HasFolder(const BaseTransfer* folder) const override;
  size_t CountUserFolders() const override;
  size_t CountSelectiveFolders() const override;
  size_t CountPendingAccessRequests() const override;
  MarketingFigures GetMarketingFigures() const override;
  void ScheduleSaveState() override;
  const std::shared_ptr<RunContext>& GetRunContext() const override;

 private:
  VavoManager& manager_;
};

class ManagerTransferEventsHost final : public TransferEventsHost {
 public:
  explicit ManagerTransferEventsHost(const VavoManager& manager) : manager_(manager) {}

  bool IsShuttingDown() const override;
  bool HasTransferWithId(uint64_t folder_id) const override;

 private:
  const VavoManager& manager_;
};

}  // namespace zuza
