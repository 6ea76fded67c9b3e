#pragma once
// TestTransferJob: a transfer job of the kind the test names, with the
// behaviour every kind shares and nothing of its own: its path is its
// folder, it is a source when told so, its files controller is the one
// make_controller hands out (none by default), and it counts the window's
// scheduled runs.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "files_controller/vavo_files_controller.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

class TestTransferJob final : public TransferJob {
 public:
  TestTransferJob(const RunContext& creator, std::shared_ptr<FolderKey> key, TransferJobType kind, bool source)
      : TransferJob(creator, std::move(key)), kind_(kind), source_(source) {}

  // A new job, initialised to WAITING_COMMIT.
  static std::shared_ptr<TestTransferJob> Make(const RunContext& creator, std::shared_ptr<FolderKey> key,
                                               TransferJobType kind = TransferJobType::kSlave,
                                               bool source = false,
                                               std::span<const CoreListenerEntry> listeners = {}) {
    // Made and initialised as the manager makes jobs: on the core thread.
    CoreLock core_lock;
    auto job = std::make_shared<TestTransferJob>(creator, key, kind, source);
    job->Init(std::move(key), nullptr, listeners);
    return job;
  }

  TransferJobType GetKind() const override { return kind_; }
  bool IsSource() const override { return source_; }
  bool IsOwner() const override { return source_; }
  std::string GetJobPath() const override { return GetPath(); }

  bool Init(std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
            std::span<const CoreListenerEntry> listeners) override {
    SetKey(std::move(key));
    if (!InitNew(std::move(disk_io), listeners, true)) return false;
    SetState(TransferJobState::kWaitingCommit);
    return true;
  }
  bool LoadConfig(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io,
                  std::span<const CoreListenerEntry> listeners) override {
    return LoadCommonConfig(saved, std::move(disk_io), listeners);
  }
  void RunScheduledScript() override { ++scheduled_runs; }

  using TransferJob::RunCommand;

  std::function<std::shared_ptr<VavoFilesController>()> make_controller;
  int scheduled_runs = 0;

 protected:
  std::shared_ptr<VavoFilesController> CreateFilesController(bool /*create_flag*/) override {
    return make_controller ? make_controller() : nullptr;
  }
  std::shared_ptr<VavoFilesController> LoadFilesController(const BencodedDict& /*saved*/) override {
    return make_controller ? make_controller() : nullptr;
  }

 private:
  TransferJobType kind_;
  bool source_;
};

}  // namespace zuza
