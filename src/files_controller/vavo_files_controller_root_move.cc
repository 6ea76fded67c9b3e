// Moving the folder's root to another path, once every job queued before
// has ended (a message on the folder root). Core message thread, core lock
// held.

#include <memory>
#include <string>

#include "entries/vavo_file_entry_tree.h"
#include "core/core_sequence.h"
#include "file_jobs/base_entry_message.h"
#include "file_jobs/files_controller_strategy.h"
#include "files_controller/vavo_files_controller.h"
#include "transfer_errors/error_handler.h"

namespace zuza {

class VavoFilesController::ChangeRootFolderMessage final : public BaseEntryMessage {
 public:
  explicit ChangeRootFolderMessage(std::string path) : path_(std::move(path)) {}
  const char* GetTypeName() const override { return "ChangeRootFolderMessage"; }
  void Process(FilesControllerAccess* access) override { Of(access).MoveRoot(path_); }

 private:
  const std::string path_;
};

void VavoFilesController::ChangeRootFolder(const std::string& path) {
  ZUZA_DCHECK_CORE_LOCKED();
  QueueJobNormal(EntryJobPtr(new ChangeRootFolderMessage(path)));
}

void VavoFilesController::MoveRoot(const std::string& path) {
  // The scanner knows the folder by its old path.
  StopNotifications();
  SetRootPath(path);
  SetupIgnoreListFeed();
  // The new root gets this folder's ID file; one of another folder there
  // puts the mutex file in error, and the folder stays unwatched.
  InitMutexFile(false, error_handler_.lock());
  SetupStreamWhiteListFeed();
  UpdateRootInfo(GetDiskPath());
  // A fresh archive in the new root's preferences folder (initialised
  // there by the strategy, with the folder's settings).
  if (strategy_) strategy_->InitArchive();
  if (entry_tree_) entry_tree_->SetRootName(path);
  StartNotifications();
}

}  // namespace zuza
