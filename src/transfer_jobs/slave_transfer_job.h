#pragma once
// SlaveTransferJob: the receiving side of a transfer job. It downloads into
// its destination folder the tree a source has committed, notices when all
// has arrived, optionally removes what does not belong to the transfer, runs
// the post-download script (at once or inside its execution window) and
// then seeds until it is completed or expires. A peer's new tree while it
// works sends it back to waiting for the commit; a source's new round
// (handshake) rebuilds its files controller.
//
// Threads: the core message thread, under the core lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/cleanup_slave_transfer_job.h"
#include "files/folder_location.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

class SyncedFilesDB;

class SlaveTransferJob : public TransferJob, public CleanupSlaveTransferJobListener {
 public:
  SlaveTransferJob(const RunContext& creator, std::shared_ptr<FolderKey> key, std::string destination);
  ~SlaveTransferJob() override;

  TransferJobType GetKind() const override { return TransferJobType::kSlave; }
  bool IsSource() const override { return false; }
  bool IsOwner() const override { return false; }
  std::string GetJobPath() const override { return GetPath(); }
  // The destination; the temporary folder for one in the cloud.
  std::string GetLocalPath() const override;
  void OnCommandExecuted(int32_t exit_code) override;

  // The CheckCompletion task's body (always done: it runs once per
  // scheduling).
  bool CheckCompletion();
  void OnCleanupFinished() override;
  // Moves the receiver to another destination: the old folder's data and
  // databases go, a new controller starts there (create_flag as for a new
  // folder) and the peers are dropped. The new controller's access error;
  // the job keeps the new path either way. A destination the folder path
  // rules refused is SE_FS_RESTRICTED_AREA, nothing changed.
  VAVO_ERROR SetPath(const FolderLocation& location, bool create_flag);
  const ByteVector& GetDesiredTreeHash() const { return desired_tree_hash_; }
  int32_t GetIteration() const { return iteration_; }

 protected:
  bool Init(std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
            std::span<const CoreListenerEntry> listeners) override;
  bool LoadConfig(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io,
                  std::span<const CoreListenerEntry> listeners) override;
  void SaveTrailingKeys(VavoSerializer& out) const override;
  void RunScheduledScript() override { RunPostDownloadScript(); }
  std::shared_ptr<VavoFilesController> CreateFilesController(bool create_flag) override;
  std::shared_ptr<VavoFilesController> LoadFilesController(const BencodedDict& saved) override;
  void OnFilesControllerInitialized(VavoFilesController* controller) override;
  void OnJobEvent() override;
  void OnTreeChanged() override;
  void OnFilesFromRemote(std::vector<VavoFileEntry> entries, const std::shared_ptr<VavoPeer>& peer) override;
  bool OnRecvPeerHandshake(const std::shared_ptr<VavoPeer>& peer, const BencodedDict& extra) override;
  // The source's commit entry is no longer followed.
  void ForgetCommitEntry() { commit_entry_.Reset(nullptr); }

 private:
  void CreateTask();
  // Every file is here: clean up first, or wait for the window, or run the
  // post-download script.
  void OnFilesReceived();
  void GoOnAfterCleanup();
  void RunPostDownloadScript();
  // The commit entry's payload read into the desired tree hash and the
  // expiration; false for a payload that does not parse.
  bool ReadCommit(const VavoFileEntry& entry);
  // No entry still waits for data (service entries and the root access-list
  // entry never do).
  bool AreAllFilesPresent() const;

  VavoFileEntryRef commit_entry_;
  ByteVector desired_tree_hash_;
  int32_t iteration_ = 0;
  std::unique_ptr<ScheduledTask> check_completion_task_;
  // Handed from the old round's controller to the next one's while it is
  // made.
  std::shared_ptr<SyncedFilesDB> kept_synced_files_db_;
};

}  // namespace zuza
