// What a change of the folder's settings does to its controller. The store
// calls on the thread that changed it: the core message thread under the
// core lock.

#include <optional>
#include <typeinfo>

#include "base/log.h"
#include "file_jobs/base_entry_message.h"
#include "file_jobs/files_controller_strategy.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "settings/typed_val.h"

namespace zuza {

namespace {

template <typename T>
std::optional<T> ValueOf(const TransferSettings::BaseVal* value) {
  if (!value || value->Type() != typeid(T)) return std::nullopt;
  return static_cast<const TransferSettings::TypedVal<T>*>(value)->Get();
}

}  // namespace

// Switches the strategy's overwrite mode in turn with the folder's jobs, so
// that no job runs halfway through under the other mode.
class VavoFilesController::ChangeOverwriteModeMessage final : public BaseEntryMessage {
 public:
  explicit ChangeOverwriteModeMessage(bool value) : value_(value) {}
  const char* GetTypeName() const override { return "ChangeOverwriteModeMessage"; }
  void Process(FilesControllerAccess* access) override {
    const std::shared_ptr<FilesControllerStrategy>& strategy = Of(access).strategy_;
    if (strategy && strategy->CanChangeOverwriteMode()) strategy->SetOverwriteMode(value_);
  }

 private:
  const bool value_;
};

void VavoFilesController::OnSettingChanged(size_t id, const TransferSettings::BaseVal* value,
                                           const TransferSettings::BaseVal* previous) {
  switch (id) {
    case kOverwriteChanges:
    case kFsReadOnly: {
      const std::optional<bool> now = ValueOf<bool>(value);
      if (!now) return;
      if (id == kOverwriteChanges)
        ChangeOverwriteMode(*now, ValueOf<bool>(previous));
      else
        OnFsReadOnlyChanged(*now, ValueOf<bool>(previous));
      return;
    }
    case kScannerMinFileAge:
    case kScannerMaxFileAge: {
      // The replay at registration is no change of the window: a folder
      // would otherwise be rescanned at once every time it starts.
      if (!previous) return;
      if (ValueOf<int32_t>(value) == ValueOf<int32_t>(previous)) return;
      if (IsPeriodicScanEnabled()) rescan_requested_ = true;
      return;
    }
    default:
      return;
  }
}

void VavoFilesController::ChangeOverwriteMode(bool value, std::optional<bool> previous) {
  if ((previous && *previous == value) || !entry_tree_ || !strategy_) return;
  QueueJobNormal(EntryJobPtr(new ChangeOverwriteModeMessage(value)));
}

}  // namespace zuza
