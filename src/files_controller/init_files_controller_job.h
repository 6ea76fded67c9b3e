#pragma once
// InitFilesControllerJob: brings a folder's files controller up. Setup (core
// thread) takes the controller's entry trees into the job and leaves the
// controller working on fresh empty ones; Perform (a disk thread, or at once
// under the core lock) makes the root and its hidden preferences folder for a
// new folder, takes the file-system probes, opens or loads the databases,
// sets up the lists and the mutex file, reads the root's identity and loads
// the entry tree from the database; Complete (core thread) installs the
// loaded trees, marks the controller initialised and tells its owner.
//
// The loaded trees change hands twice (controller -> job -> controller) and
// are never shared: while the job runs, the core thread sees only the empty
// ones. A job destroyed before Complete destroys its trees with it.
//
// Threads: as BaseEntryJob's. Perform calls the controller's loading
// operations on its own thread, which touch the detached trees, the
// databases, the lists, the mutex file and the disk.

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/benc_dict.h"
#include "file_jobs/base_entry_job.h"

namespace zuza {

class ErrorHandler;
class VavoEncryptedFileTree;
class VavoFileEntry;
class VavoFileEntryTree;
class VavoFilesController;

class InitFilesControllerJob final : public BaseEntryJob {
 public:
  // config: a copy of the controller's saved state, empty for a new folder.
  InitFilesControllerJob(const VavoFilesController& controller, const BencodedDict& config,
                         std::shared_ptr<ErrorHandler> error_handler, bool mutex_flag);
  ~InitFilesControllerJob() override;

  const char* GetTypeName() const override { return "InitFilesControllerJob"; }
  int32_t GetQueueClass() const override { return 2; }
  JobState Setup(FilesControllerAccess* access) override;
  bool Perform(FilesControllerAccess* access) override;
  void Complete(FilesControllerAccess* access) override;

 private:
  // A new folder's root and hidden preferences folder; failures are left to
  // the later checks of the controller and the mutex file.
  void CreateFolders(VavoFilesController& controller);
  // The root's identity on disk, kept in the controller; the root's
  // information handed to it.
  void ReadRootInfo(VavoFilesController& controller);

  BencodedDict config_;
  // Destroyed in reverse: the index before the tree whose entries it holds.
  std::unique_ptr<VavoFileEntryTree> tree_;
  std::unique_ptr<VavoEncryptedFileTree> encrypted_tree_;
  std::vector<VavoFileEntry*> error_entries_;
  std::shared_ptr<ErrorHandler> error_handler_;
  int32_t mutex_flag_;
  bool root_changed_ = false;
};

}  // namespace zuza
