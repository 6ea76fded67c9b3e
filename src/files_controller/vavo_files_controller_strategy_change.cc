// Replacing a folder's strategy at run time, when its kind has changed
// (fs_read_only, the owner's request). Core message thread, core lock held.

#include <memory>
#include <optional>

#include "base/log.h"
#include "core/core_sequence.h"
#include "core/message_thread.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_strategies/files_controller_strategy_factory.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"

namespace zuza {

// A deferred strategy change. It holds the controller only weakly: a folder
// removed meanwhile is not kept alive by it, and the check then ends.
class VavoFilesController::ChangeStrategyMessage final : public VavoThreadMessage {
 public:
  explicit ChangeStrategyMessage(std::weak_ptr<VavoFilesController> controller)
      : controller_(std::move(controller)) {}

  void Run() override { Check(controller_); }

  static void Check(const std::weak_ptr<VavoFilesController>& weak) {
    const std::shared_ptr<VavoFilesController> controller = weak.lock();
    if (!controller) return;
    if (controller->IsReadyForStrategyChange()) {
      if (!controller->IsStopped()) controller->ChangeStrategy();
      return;
    }
    // Busy (indexing may take hours): look again a little later rather
    // than on every pass of the core thread.
    PostDelayedCallbackToMessageThread(kStrategyRecheckMs, [weak] { Check(weak); });
  }

 private:
  std::weak_ptr<VavoFilesController> controller_;
};

bool VavoFilesController::IsReadyForStrategyChange() const {
  return job_counter_ == 0 && independent_jobs_.empty() && indexing_jobs == 0 && initialised_;
}

void VavoFilesController::ChangeStrategy() {
  ZUZA_DCHECK_CORE_LOCKED();
  // A started job may hold on to the strategy it began with.
  if (!LOG_ASSERT(job_counter_ == 0)) return;
  // The read-only strategies re-create their entries when overwrite mode
  // is turned on; for the writable ones it changes nothing.
  if (strategy_ && folder_key_ && folder_key_->IsReadWrite()) strategy_->SetOverwriteMode(true);
  const StrategyKind kind = ChooseStrategyKind(*this);
  // The old strategy goes only once the new one is in place.
  InstallStrategy(CreateFilesControllerStrategy(*this));
  LogLine("FC[%O]: strategy changed to %S", GetLogKey(), StrategyClassName(kind));
}

void VavoFilesController::MaybeQueueChangeStrategy() {
  if (IsReadyForStrategyChange()) {
    ChangeStrategy();
    return;
  }
  PostThreadMessage(std::make_unique<ChangeStrategyMessage>(weak_from_this()));
}

void VavoFilesController::OnFsReadOnlyChanged(bool value, std::optional<bool> previous) {
  if ((previous && *previous == value) || !strategy_) return;
  if (!value) {
    // The read-only file-system strategy left entries as the disk could not
    // take them; nothing here brings the disk back in line.
    LogAssertFailed(__FILE__, __LINE__);
    LogLine("FC[%O]: turning off fs_read_only does not properly work without restart", GetLogKey());
    return;
  }
  LogLine("FC[%O]: will try to change strategy due to fs_read_only flag, queued = %d", GetLogKey(),
          IsReadyForStrategyChange() ? 0 : 1);
  MaybeQueueChangeStrategy();
}

}  // namespace zuza
