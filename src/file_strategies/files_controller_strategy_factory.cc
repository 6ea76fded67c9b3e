#include "file_strategies/files_controller_strategy_factory.h"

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

const char* StrategyClassName(StrategyKind kind) {
  switch (kind) {
    case StrategyKind::kArchive:
      return "ArchiveStrategy";
    case StrategyKind::kReadOnlyFS:
      return "ReadOnlyFSStrategy";
    case StrategyKind::kSelectiveReadWrite:
      return "SelectiveReadWriteStrategy";
    case StrategyKind::kWebSelectiveRW:
      return "WebSelectiveRWStrategy";
    case StrategyKind::kSelectiveReadOnly:
      return "SelectiveReadOnlyStrategy";
    case StrategyKind::kWebSelectiveRO:
      return "WebSelectiveROStrategy";
    case StrategyKind::kShareFilesRW:
      return "ShareFilesRWStrategy";
    case StrategyKind::kShareFilesRO:
      return "ShareFilesROStrategy";
    case StrategyKind::kReadWrite:
      return "ReadWriteStrategy";
    case StrategyKind::kReadOnly:
      return "ReadOnlyStrategy";
  }
  return "unknown";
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
  const StrategyKind kind = ChooseStrategyKind(controller);
  std::shared_ptr<FilesControllerStrategy> strategy;
  switch (kind) {
    case StrategyKind::kReadWrite:
      strategy = std::make_shared<ReadWriteStrategy>(controller);
      break;
    case StrategyKind::kSelectiveReadWrite:
      strategy = std::make_shared<SelectiveReadWriteStrategy>(controller);
      break;
    case StrategyKind::kSelectiveReadOnly:
      strategy = std::make_shared<SelectiveReadOnlyStrategy>(controller);
      break;
    case StrategyKind::kShareFilesRW:
      strategy = std::make_shared<ShareFilesRWStrategy>(controller);
      break;
    case StrategyKind::kWebSelectiveRW:
      strategy = std::make_shared<WebSelectiveRWStrategy>(controller);
      break;
    case StrategyKind::kWebSelectiveRO:
      strategy = std::make_shared<WebSelectiveROStrategy>(controller);
      break;
    case StrategyKind::kReadOnly:
      strategy = std::make_shared<ReadOnlyStrategy>(controller);
      break;
    case StrategyKind::kReadOnlyFS:
      strategy = std::make_shared<ReadOnlyFSStrategy>(controller);
      break;
    case StrategyKind::kArchive:
      strategy = std::make_shared<ArchiveStrategy>(controller);
      break;
    case StrategyKind::kShareFilesRO:
      strategy = std::make_shared<ShareFilesROStrategy>(controller);
      break;
  }
  strategy->OnCreated();
  return strategy;
}

}  // namespace zuza
