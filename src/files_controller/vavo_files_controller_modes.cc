// Switching the folder's selective sync mode and marking folders whose
// children are selected as they arrive. Both travel through the job queue
// and take effect on the core message thread, under the core lock.

#include <functional>
#include <memory>
#include <utility>

#include "base/log.h"
#include "core/core_sequence.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/base_entry_message.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_strategies/files_controller_strategy_factory.h"
#include "files_controller/vavo_files_controller.h"

namespace zuza {

namespace {

// The queue class of the auto-selection mark.
constexpr int32_t kAutoSelectPriority = 2;

}  // namespace

// A message on the folder root: every job queued before it has ended when
// the strategy is replaced, and none queued after it starts before.
class VavoFilesController::ChangeSelectiveVavoModeMessage final : public BaseEntryMessage {
 public:
  ChangeSelectiveVavoModeMessage(bool selective, bool manual, std::function<void()> done)
      : selective_(selective), manual_(manual), done_(std::move(done)) {}
  const char* GetTypeName() const override { return "ChangeSelectiveVavoModeMessage"; }

  void Process(FilesControllerAccess* access) override {
    VavoFilesController* controller = &Of(access);
    if (selective_ == controller->selective_vavo_) return;
    LogLine("FC[%O]: Switch selective mode to %d", controller->GetLogKey(), selective_ ? 1 : 0);
    controller->selective_vavo_ = selective_;
    controller->InstallStrategy(CreateFilesControllerStrategy(*controller));
    controller->strategy_->OnSelectiveVavoModeChanged();
    controller->listener_->OnFileWantsDownload(nullptr);
    controller->listener_->OnSelectiveVavoModeChanged(selective_, manual_);
    controller->rescan_requested_ = true;
    if (done_) done_();
  }

 private:
  const bool selective_;
  const bool manual_;
  std::function<void()> done_;
};

void VavoFilesController::ChangeSelectiveVavoMode(bool selective, bool manual, std::function<void()> done) {
  ZUZA_DCHECK_CORE_LOCKED();
  QueueJobNormal(EntryJobPtr(new ChangeSelectiveVavoModeMessage(selective, manual, std::move(done))));
}

bool VavoFilesController::SetAutoSelectChildrenForDownload(VavoFileEntry* entry, bool value) {
  if (!entry || entry->type != EntryType::kFolder) return false;
  // The closure runs from this controller's own queue, which it owns.
  QueueMessage(
      [this, ref = VavoFileEntryRef(entry), value] {
        VavoFileEntry* target = ref.Resolve();
        if (!target) return;
        LogLine("FC[%O]: Entry %O select_children_for_dl flag has been set to %d", GetLogKey(),
                target->GetPathFmt().get(), value ? 1 : 0);
        target->SetSelectChildrenForDownload(value);
      },
      kAutoSelectPriority);
  return true;
}

}  // namespace zuza
