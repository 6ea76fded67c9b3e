#pragma once
// VostrelCpu::DispatcherImpl: the command processor's one entry point. The
// management client hands it every console message "vostrelCpu" (a command
// for a workflow job), every policy entry "workflowTransfer" (a folder given
// to a job) and every workflow job it makes. It keeps the live jobs by
// job-run id, routes each command to its job, and keeps the commands of a
// job that does not exist yet until that job registers (a command is dropped
// unrun once another job's registration finds it older than a day). When a
// job goes, the response cache drops the replies of jobs no longer known.
//
// No failure leaves the dispatcher: each is logged. The jobs' own requests
// have answered the console before that.
//
// Threads: the core message thread; only GetDispatcher's first call is safe
// from any thread.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "codec/benc_dict.h"
#include "core/vavo_core_listener.h"

namespace zuza {

class BaseTransfer;
class FolderKey;

namespace VostrelCpu {

class CacheBase;
class Job;

class IRequestDispatcher {
 public:
  virtual ~IRequestDispatcher();
  // The entry gives its folder to the job its "workflowTransferId" names;
  // false when no job has that id.
  virtual bool ProcessPolicyTransfer(std::shared_ptr<FolderKey> key, const BencodedDict& entry) = 0;
  // A whole console message "vostrelCpu".
  virtual void ProcessCommand(const BencodedDict& message) = 0;
  // A job made from the policy; its waiting commands run now.
  virtual void RegisterJob(Job* job) = 0;
  virtual void UnregisterJob(Job* job) = 0;
};

// What the dispatcher uses of the daemon.
struct DispatcherServices {
  // The cache whose replies follow the registered jobs.
  std::function<std::shared_ptr<CacheBase>()> cache;
  // The management client's transfer of an id; null when none.
  std::function<BaseTransfer*(std::string_view)> find_transfer;
};

// The running manager's management client and the process's response
// cache.
DispatcherServices GetManagerDispatcherServices();

class DispatcherImpl final : public IRequestDispatcher, public VavoCoreListener {
 public:
  // A waiting command older than this is dropped at a registration.
  static constexpr int64_t kQueuedCommandSeconds = 86400;

  explicit DispatcherImpl(DispatcherServices services);
  // Leaves the registered jobs' listener lists.
  ~DispatcherImpl() override;
  DispatcherImpl(const DispatcherImpl&) = delete;
  DispatcherImpl& operator=(const DispatcherImpl&) = delete;

  bool ProcessPolicyTransfer(std::shared_ptr<FolderKey> key, const BencodedDict& entry) override;
  void ProcessCommand(const BencodedDict& message) override;
  void RegisterJob(Job* job) override;
  void UnregisterJob(Job* job) override;

  // The transfer is a registered job: as UnregisterJob.
  void OnTransferRemoved(BaseTransfer* transfer, bool flag) override;

  size_t CountPending() const { return pending_count_; }

 private:
  struct QueuedCommand {
    std::string job_run_id;
    int64_t queued_at;
    BencodedDict command;
  };

  void Unregister(const BaseTransfer* transfer);

  // Not owned: a job's transfer tells of its removal.
  std::map<std::string, Job*> jobs_;
  std::list<QueuedCommand> pending_;
  size_t pending_count_ = 0;
  const DispatcherServices services_;
};

// The process's dispatcher, made on the first call with the manager's
// services; it lives until the process ends.
std::shared_ptr<DispatcherImpl> GetDispatcher();

}  // namespace VostrelCpu
}  // namespace zuza
