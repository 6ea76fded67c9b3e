#pragma once
// MasterTransferJob: the source side of a transfer job. It shares a fixed
// list of local paths: runs the optional pre-indexing script (the master
// command), indexes the paths into a virtual folder tree and, once all is
// indexed and hashed, publishes the commit ("transfer_job_commit") that
// tells every receiver which tree to expect; then it seeds until it is
// completed or expires. Its handshake carries its round record
// ("transfer_job_prefs.!vavo").
//
// Threads: the core message thread, under the core lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "entries/vavo_file_entry_ref.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

class MasterTransferJob : public TransferJob {
 public:
  struct SourcePath {
    std::string path;       // canonical local path
    std::string tree_path;  // where it appears in the job's tree
    friend bool operator==(const SourcePath&, const SourcePath&) = default;
  };

  MasterTransferJob(const RunContext& creator, std::shared_ptr<FolderKey> key);
  ~MasterTransferJob() override;

  TransferJobType GetKind() const override { return TransferJobType::kMaster; }
  bool IsSource() const override { return true; }
  bool IsOwner() const override { return true; }
  // The working directory when set, else the first source path, else "".
  std::string GetJobPath() const override;
  // As GetJobPath, with the temporary folder for a first source path in
  // the cloud.
  std::string GetLocalPath() const override;

  void SetMasterCommand(const BencodedDict& command) override;
  const BencodedDict& GetMasterCommand() const { return master_command_; }
  // False once the commit is applied; no duplicate check.
  bool AddPath(const std::string& path, const std::string& tree_path) override;
  const std::vector<SourcePath>& GetSourcePaths() const { return source_paths_; }
  void SetWorkingDir(std::string dir) { working_dir_ = std::move(dir); }
  // Runs the pre-indexing script, then indexes the paths.
  void BeginJob() override;
  void OnCommandExecuted(int32_t exit_code) override;
  bool IsCommitApplied() const { return !commit_entry_.IsNull(); }

  // The ApplyCommit task's body: true when done (committed, or nothing to
  // commit), false to run again a second later.
  bool ApplyCommit();
  // The RestartRound task's body: under a files limit, once every file of
  // the round reached every peer and nothing is in flight, the round's
  // sizes join the accumulated ones and the controller takes the next
  // postponed files; the new round record follows. Always false: the task
  // runs every second for the life of the job.
  bool StartNextIteration();

 protected:
  bool Init(std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
            std::span<const CoreListenerEntry> listeners) override;
  bool LoadConfig(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io,
                  std::span<const CoreListenerEntry> listeners) override;
  void SaveLeadingKeys(VavoSerializer& out) const override;
  std::shared_ptr<VavoFilesController> CreateFilesController(bool create_flag) override;
  std::shared_ptr<VavoFilesController> LoadFilesController(const BencodedDict& saved) override;
  void OnFilesControllerInitialized(VavoFilesController* controller) override;
  // A source never takes files from a peer.
  void OnFilesFromRemote(std::vector<VavoFileEntry> entries, const std::shared_ptr<VavoPeer>& peer) override;
  void OnSendPeerHandshake(const std::shared_ptr<VavoPeer>& peer, BencodedDict& extra) override;
  void OnFileOperationFailed(std::string_view path, int32_t error_code, std::string_view message) override;

  // Under the core lock: the commit and round tasks.
  void CreateTasks();
  // The saved source paths, working folder and master command.
  void LoadSourceConfig(const BencodedDict& saved);
  void LogCommands(const char* headline) const;
  // Hands every source path to the virtual controller; before the
  // controller is initialised, once it is (the first path becomes its disk
  // path, which its initialisation reads on a disk thread).
  void AddSourcePathsToController();
  // The controller's indexing and the owner's hashing are done.
  bool IsReadyToCommit() const;
  bool IsOwnerHashingPending() const;
  // There is a peer, and every peer is done with this round: no file
  // transfer with it runs and its last merge ended on the local root hash.
  bool ArePeersDone() const;

  // The published commit entry; null before the commit or once forgotten.
  const VavoFileEntry* GetCommitEntry() const { return commit_entry_.Get(); }
  void ForgetCommitEntry() { commit_entry_.Reset(nullptr); }
  // Publishes the commit again, as soon as the job is ready for it.
  void ScheduleApplyCommit(const char* reason) { apply_commit_task_->Schedule(reason); }

  std::vector<SourcePath> source_paths_;

 private:
  VavoFileEntryRef commit_entry_;
  BencodedDict master_command_;
  std::string working_dir_;
  bool source_paths_pending_ = false;
  std::unique_ptr<ScheduledTask> apply_commit_task_;
  std::unique_ptr<ScheduledTask> restart_round_task_;
};

}  // namespace zuza
