#pragma once
// ScriptOnlyTransferJob: a transfer job that moves no files and runs one
// script in a folder, at once or inside its execution window. It has no
// files controller, no peers and no discovery; its one script is the
// complete command, which every command setter sets.
//
// Threads: the core message thread, under the core lock.

#include <memory>
#include <string>

#include "transfer_jobs/transfer_job.h"

namespace zuza {

class ScriptOnlyTransferJob final : public TransferJob {
 public:
  ScriptOnlyTransferJob(const RunContext& creator, std::shared_ptr<FolderKey> key, std::string path);

  TransferJobType GetKind() const override { return TransferJobType::kScriptOnly; }
  bool IsSource() const override { return false; }
  bool IsOwner() const override { return false; }
  std::string GetJobPath() const override { return GetPath(); }
  std::string GetScriptName() const override;
  std::string GetStatusText() const override;

  void SetCommand(const BencodedDict& command) override { SetCompleteCommand(command); }
  void SetMasterCommand(const BencodedDict& command) override { SetCompleteCommand(command); }
  // With a window: waits for it; without: runs the script now.
  void BeginJob() override;

  // Only the folder state's flags.
  void Start(bool force) override;
  void Stop(bool keep_state) override;
  void Pause(uint32_t reasons, std::string_view text) override;
  void Unpause(uint32_t reasons) override;

 protected:
  bool Init(std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
            std::span<const CoreListenerEntry> listeners) override;
  bool LoadConfig(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io,
                  std::span<const CoreListenerEntry> listeners) override;
  void SaveTrailingKeys(VavoSerializer& out) const override;
  void RunScheduledScript() override;
  std::shared_ptr<VavoFilesController> CreateFilesController(bool /*create_flag*/) override { return nullptr; }
  std::shared_ptr<VavoFilesController> LoadFilesController(const BencodedDict& /*saved*/) override {
    return nullptr;
  }

 private:
  void RunScript();
};

}  // namespace zuza
