#pragma once
// CleanTempFilesJob: deletes the partial-download files left in a folder's
// prefs folder by downloads that stopped and are no longer wanted. It runs
// once for every folder restored from the saved state, holding the folder
// root, so no other job of the folder runs meanwhile.
//
// Phases: the setup (core thread) takes, for every entry of the tree, the
// name its partial-download file would have, whether that download is still
// wanted, and a copy of the entry when it is not; a disk phase lists the
// prefs folder; a worker phase matches the names; a second disk phase
// deletes the unwanted files. Only the setup reads the tree: the entries
// may change while the later phases run. A partial-download file that no
// entry names is left alone and counted.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entries/vavo_file_entry.h"
#include "file_jobs/trident_job.h"

namespace zuza {

class FSBridgeImplBase;
class FolderKey;

class CleanTempFilesJob : public TridentJob {
 public:
  explicit CleanTempFilesJob(FilesControllerAccess& controller);
  ~CleanTempFilesJob() override;

  JobState SetupPhase(FilesControllerAccess* controller) override;
  JobState DiskPhase(FilesControllerAccess* controller) override;
  JobState WorkerPhase(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;
  const char* GetTypeName() const override { return "CleanTempFilesJob"; }
  int32_t GetDiskPriority(FilesControllerAccess* controller, const RunContext& services) override;

  // The entry's download is still wanted and not finished: its partial
  // download file must stay.
  static bool KeepsTempFile(const VavoFileEntry& entry);

  struct Candidate {
    // The partial-download file name in the prefs folder.
    std::string temp_name;
    bool keep = false;
    // A free-standing copy, taken only when keep is false.
    std::optional<VavoFileEntry> entry;
  };

  std::vector<std::string> temp_names;
  std::vector<Candidate> candidates;
  std::vector<VavoFileEntry> removals;

 private:
  std::shared_ptr<FolderKey> key_;
  std::shared_ptr<FSBridgeImplBase> bridge_;
  // Empty when the folder has no root path.
  std::string prefs_path_;
  std::string prefs_folder_name_;
};

}  // namespace zuza
