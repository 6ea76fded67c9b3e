#pragma once
// VostrelCpu::Job: one workflow run of the management agent, kept in the
// manager's list of transfers (transfer type 2, "workflow") so that the
// agent and its command processor find it by its id. It has no files, no
// peers and no discovery and saves nothing; it holds the command
// processor's job and hands requests and the workflow's transfers on to it.
//
// Threads: the core message thread.

#include <memory>
#include <string>

#include "transfer/base_transfer.h"
#include "vostrel_cpu/job_impl.h"

namespace zuza {
namespace VostrelCpu {

class Job : public BaseTransfer {
 public:
  // impl must not be null; its job id is the job's.
  Job(const RunContext& creator, std::shared_ptr<IJobImpl> impl);
  ~Job() override;

  void OnNewTransfer(std::shared_ptr<FolderKey> key, const BencodedDict& policy);
  void ProcessCommand(const BencodedDict& command);
  std::string GetJobId() const override { return impl_->GetJobId(); }
  // The command processor reaches its job here, to keep its failures to
  // itself.
  const std::shared_ptr<IJobImpl>& GetImpl() const { return impl_; }
  // The key of the policy entry the job was made from.
  void SetFolderKey(std::shared_ptr<FolderKey> key) { SetKey(std::move(key)); }

  TransferType GetTransferType() const override { return TransferType::kAgentJob; }
  bool IsOwner() const override { return false; }
  // Nothing is written.
  bool SaveState(VavoSerializer& out) const override;
  // The requests in progress are cancelled first.
  bool Remove(bool from_all_devices, bool delete_files) override;
  void NotifyAccessChanged() override {}
  void NotifyAccessListChanged() override {}
  void RemoveExpiredInvites() override {}
  void NotifyDiskFull() override {}

 protected:
  void StartDiscovery() override {}
  std::shared_ptr<VavoFilesController> CreateFilesController(bool /*create_flag*/) override { return nullptr; }
  std::shared_ptr<VavoFilesController> LoadFilesController(const BencodedDict& /*saved*/) override {
    return nullptr;
  }
  void OnTreeChanged() override {}

 private:
  std::shared_ptr<IJobImpl> impl_;
};

}  // namespace VostrelCpu
}  // namespace zuza
