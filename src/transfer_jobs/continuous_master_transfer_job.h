#pragma once
// ContinuousMasterTransferJob: a source that shares one ordinary folder and
// commits again whenever the folder's tree changes. Between changes it rests
// in WAITING_COMMIT: a change takes it to WORKING, a new commit to SEEDING,
// and the next check, finding the committed hash, back to WAITING_COMMIT.
//
// Threads: the core message thread, under the core lock.

#include <memory>
#include <string>

#include "base/bytevector.h"
#include "transfer_jobs/master_transfer_job.h"

namespace zuza {

class ContinuousMasterTransferJob final : public MasterTransferJob {
 public:
  ContinuousMasterTransferJob(const RunContext& creator, std::shared_ptr<FolderKey> key, std::string folder);
  ~ContinuousMasterTransferJob() override;

  TransferJobType GetKind() const override { return TransferJobType::kContinuousMaster; }
  // Nothing to begin: the folder is committed as it changes.
  void BeginJob() override {}
  const ByteVector& GetCommittedTreeHash() const { return committed_tree_hash_; }
  // The CheckTree task's body.
  bool CheckTree();

 protected:
  bool Init(std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
            std::span<const CoreListenerEntry> listeners) override;
  bool LoadConfig(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io,
                  std::span<const CoreListenerEntry> listeners) override;
  void SaveLeadingKeys(VavoSerializer& out) const override;
  std::shared_ptr<VavoFilesController> CreateFilesController(bool create_flag) override;
  std::shared_ptr<VavoFilesController> LoadFilesController(const BencodedDict& saved) override;
  void OnTreeChanged() override;

 private:
  void CreateCheckTask();

  std::string folder_;
  ByteVector committed_tree_hash_;
  std::unique_ptr<ScheduledTask> check_tree_task_;
};

}  // namespace zuza
