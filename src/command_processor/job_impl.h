#pragma once
// VostrelCpu::JobImpl: the command processor's job of one workflow run,
// owned by the run's transfer (VostrelCpu::Job). It turns each console
// command into a request through the command factory table, answers a
// command the response cache knows from there, ignores one whose id is
// already in progress or waiting, keeps requests in progress until they
// reply, and keeps requests whose folder has no transfer policy yet until
// the policy arrives. Requests reach it as their ITaskCallback.
//
// Life: made with std::make_shared (the cache's reads reach it through a
// weak reference). Threads: the core message thread, which holds the core
// lock for each pass; no lock of its own.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "command_processor/abstract_request.h"
#include "vostrel_cpu/job_impl.h"

namespace zuza {

class FolderKey;

namespace VostrelCpu {

class IServerMsgCallback;

// What a job uses of the daemon.
struct JobServices {
  // The management client's face; may be null (replies are then dropped).
  IServerMsgCallback* server = nullptr;
  std::shared_ptr<CacheBase> cache;
  // Takes a script job over and runs it; without a launcher the job stays
  // with the caller.
  std::function<void(ExecuteScriptJobPtr&)> launch_script;
  // The folders to look a secret's folder up in, in the manager's order.
  std::function<std::vector<VavoFolder*>()> folders;
};

// The running manager's folders of the files kind, in its order; none
// without a manager. Core lock held.
std::vector<VavoFolder*> GetManagerVavoFolders();

// The running manager's: its management client, its script launcher and
// its folders, and the process's response cache.
JobServices GetManagerJobServices();

class JobImpl final : public IJobImpl, public ITaskCallback, public std::enable_shared_from_this<JobImpl> {
 public:
  // With the running manager's services.
  explicit JobImpl(std::string job_id);
  JobImpl(std::string job_id, JobServices services);
  ~JobImpl() override;
  JobImpl(const JobImpl&) = delete;
  JobImpl& operator=(const JobImpl&) = delete;

  bool CancelAll() override;
  void OnNewTransfer(std::shared_ptr<FolderKey> key, const BencodedDict& policy) override;
  void ProcessCommand(const BencodedDict& command) override;
  std::string GetJobId() const override { return job_id_; }

  void OnReply(std::shared_ptr<AbstractRequest> request, const BencodedDict& reply) override;
  void RemoveRequest(const std::shared_ptr<AbstractRequest>& request) override;
  VavoFolder* GetOrCreateVavoFolder(const std::string& secret, const std::string& location,
                                    const std::function<void(BencodedDict&)>& fill) override;
  VavoFolder* FindVavoFolder(const std::string& secret) override;
  void RemoveFolder(VavoFolder* folder) override;
  void LaunchScript(ExecuteScriptJobPtr& job) override;
  CacheBase& GetResponseCache() override { return *services_.cache; }

  size_t CountInProgress() const { return in_progress_.size(); }

 private:
  // A request in progress or waiting for its policy with the id; null when
  // none.
  std::shared_ptr<AbstractRequest> FindRequest(const RequestId& id) const;
  // The command after the cache step: a duplicate is ignored, a new request
  // made and started.
  void RunCommand(const BencodedDict& command);
  void StartRequest(const std::shared_ptr<AbstractRequest>& request);

  std::vector<std::shared_ptr<AbstractRequest>> in_progress_;
  const std::string job_id_;
  std::vector<std::pair<std::shared_ptr<FolderKey>, std::shared_ptr<AbstractRequest>>> queued_;
  const JobServices services_;
  // By the folder key's id bytes, held as a string: GCC 12 at -O3 takes a
  // ByteVector key's three-way comparison for an overread (a false warning).
  std::map<std::string, BencodedDict> policies_;
};

}  // namespace VostrelCpu
}  // namespace zuza
