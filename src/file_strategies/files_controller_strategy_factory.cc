#include "file_strategies/files_controller_strategy_factory.h"

#include <cstddef>
#include <iterator>
#include <memory>

#include "core/run_context.h"
#include "file_strategies/archive_strategy.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_strategies/read_only_fs_strategy.h"
#include "file_strategies/read_only_strategy.h"
#include "file_strategies/read_write_strategy.h"
#include "file_strategies/selective_read_only_strategy.h"
#include "file_strategies/selective_read_write_strategy.h"
#include "file_strategies/share_files_ro_strategy.h"
#include "file_strategies/share_files_rw_strategy.h"
#include "file_jobs/files_controller_access.h"
#include "file_strategies/web_selective_ro_strategy.h"
#include "file_strategies/web_selective_rw_strategy.h"
#include "identity/folder_key.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

template <typename Strategy>
std::shared_ptr<FilesControllerStrategy> Make(FilesControllerAccess& controller) {
  return std::make_shared<Strategy>(controller);
}

struct StrategyClass {
  StrategyKind kind;
  const char* name;
  std::shared_ptr<FilesControllerStrategy> (*make)(FilesControllerAccess&);
};

// One row per kind, in the order of StrategyKind, so a kind is its row's
// index.
constexpr StrategyClass kStrategyClasses[] = {
    {StrategyKind::kArchive, "ArchiveStrategy", &Make<ArchiveStrategy>},
    {StrategyKind::kReadOnlyFS, "ReadOnlyFSStrategy", &Make<ReadOnlyFSStrategy>},
    {StrategyKind::kSelectiveReadWrite, "SelectiveReadWriteStrategy", &Make<SelectiveReadWriteStrategy>},
    {StrategyKind::kWebSelectiveRW, "WebSelectiveRWStrategy", &Make<WebSelectiveRWStrategy>},
    {StrategyKind::kSelectiveReadOnly, "SelectiveReadOnlyStrategy", &Make<SelectiveReadOnlyStrategy>},
    {StrategyKind::kWebSelectiveRO, "WebSelectiveROStrategy", &Make<WebSelectiveROStrategy>},
    {StrategyKind::kShareFilesRW, "ShareFilesRWStrategy", &Make<ShareFilesRWStrategy>},
    {StrategyKind::kShareFilesRO, "ShareFilesROStrategy", &Make<ShareFilesROStrategy>},
    {StrategyKind::kReadWrite, "ReadWriteStrategy", &Make<ReadWriteStrategy>},
    {StrategyKind::kReadOnly, "ReadOnlyStrategy", &Make<ReadOnlyStrategy>},
};

constexpr bool RowsFollowTheKinds() {
  size_t index = 0;
  for (const StrategyClass& row : kStrategyClasses) {
    if (static_cast<size_t>(row.kind) != index++) return false;
  }
  return index == static_cast<size_t>(StrategyKind::kReadOnly) + 1;
}
static_assert(RowsFollowTheKinds(), "kStrategyClasses has one row per StrategyKind, in its order");

const StrategyClass* ClassOf(StrategyKind kind) {
  const auto index = static_cast<size_t>(kind);
  return index < std::size(kStrategyClasses) ? &kStrategyClasses[index] : nullptr;
}

}  // namespace

const char* StrategyClassName(StrategyKind kind) {
  const StrategyClass* row = ClassOf(kind);
  return row ? row->name : "unknown";
}

StrategyKind ChooseStrategyKind(const FilesControllerAccess& controller) {
  const bool writable = controller.GetFolderKey()->IsReadWrite();
  const bool selective = controller.IsSelectiveVavo();
  const bool virtual_folder = controller.IsVirtual();
  // The share-files controller's files are never placeholders.
  const bool placeholders =
      controller.GetRunContext()->main_settings()->enable_placeholders.load(std::memory_order_relaxed) != 0 &&
      !virtual_folder;
  if (controller.IsArchiveFolder()) return StrategyKind::kArchive;
  if (controller.settings()->Get<bool>(kFsReadOnly)) return StrategyKind::kReadOnlyFS;
  if (selective) {
    if (writable) return placeholders ? StrategyKind::kSelectiveReadWrite : StrategyKind::kWebSelectiveRW;
    return placeholders ? StrategyKind::kSelectiveReadOnly : StrategyKind::kWebSelectiveRO;
  }
  if (virtual_folder) return writable ? StrategyKind::kShareFilesRW : StrategyKind::kShareFilesRO;
  return writable ? StrategyKind::kReadWrite : StrategyKind::kReadOnly;
}

std::shared_ptr<FilesControllerStrategy> CreateFilesControllerStrategy(FilesControllerAccess& controller) {
  std::shared_ptr<FilesControllerStrategy> strategy = ClassOf(ChooseStrategyKind(controller))->make(controller);
  strategy->OnCreated();
  return strategy;
}

}  // namespace zuza
