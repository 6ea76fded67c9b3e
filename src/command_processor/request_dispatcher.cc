#include "command_processor/request_dispatcher.h"

#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include "base/log.h"
#include "base/no_destructor.h"
#include "command_processor/log_masks.h"
#include "command_processor/request_id.h"
#include "command_processor/response_cache.h"
#include "core/core_listeners.h"
#include "manager/management_agent.h"
#include "manager/vavo_manager.h"
#include "platform/monotonic_clock.h"
#include "transfer/vostrel_cpu_job.h"

namespace zuza {
namespace VostrelCpu {

namespace {

constexpr char kListenerName[] = "VCpuDispatcher";

}  // namespace

IRequestDispatcher::~IRequestDispatcher() = default;

DispatcherServices GetManagerDispatcherServices() {
  DispatcherServices services;
  services.cache = [] { return GetResponseCache(); };
  services.find_transfer = [](std::string_view id) -> BaseTransfer* {
    VavoManager* manager = GetVavoManager();
    // Held for the lookup: the client may be replaced meanwhile.
    const std::shared_ptr<ManagementAgent> client = manager ? manager->GetManagedClient() : nullptr;
    return client ? client->FindTransferById(id) : nullptr;
  };
  return services;
}

DispatcherImpl::DispatcherImpl(DispatcherServices services) : services_(std::move(services)) {}

DispatcherImpl::~DispatcherImpl() {
  for (const auto& [id, job] : jobs_) job->RemoveListener(this);
}

void DispatcherImpl::ProcessCommand(const BencodedDict& message) {
  try {
    const BencodedDict* id = message.GetDictConst("id");
    if (!id) throw std::runtime_error("missing request id");
    const std::string job_run_id = RequestId(*id).GetJobRunId();
    const auto found = jobs_.find(job_run_id);
    if (found != jobs_.end()) {
      found->second->GetImpl()->ProcessCommand(message);
      return;
    }
    pending_.push_back(QueuedCommand{job_run_id, GetWallClockSeconds(), message});
    ++pending_count_;
    LogMaskedStrict(kLogCpuRequest, "Request queued and will be executed on policy arrival");
  } catch (const std::exception& error) {
    LogMaskedStrict(kLogCpuError, "VostrelCPU: error processing command: %s", error.what());
  }
}

bool DispatcherImpl::ProcessPolicyTransfer(std::shared_ptr<FolderKey> key, const BencodedDict& entry) {
  const std::string id = entry.GetString("workflowTransferId");
  auto* job = dynamic_cast<Job*>(services_.find_transfer ? services_.find_transfer(id) : nullptr);
  if (!job) {
    LogMaskedStrict(kLogCpuError, "Policy specifies VCPU transfer for non-existing VCPU job=%s", id.c_str());
    return false;
  }
  try {
    job->GetImpl()->OnNewTransfer(std::move(key), entry);
  } catch (const std::exception& error) {
    LogMaskedStrict(kLogCpuError, "VostrelCPU: error processing new transfer from policy: %s", error.what());
  }
  return true;
}

void DispatcherImpl::RegisterJob(Job* job) {
  if (!job) return;
  const std::string id = job->GetImpl()->GetJobId();
  job->AddListener(CoreListenerEntry(this, kListenerName));
  jobs_.insert_or_assign(id, job);
  const int64_t now = GetWallClockSeconds();
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->job_run_id == id) {
      // Out of the list first: the command may reach the dispatcher again.
      const BencodedDict command = std::move(it->command);
      it = pending_.erase(it);
      --pending_count_;
      try {
        job->GetImpl()->ProcessCommand(command);
      } catch (const std::exception& error) {
        LogMaskedStrict(kLogCpuError, "VostrelCPU error: %s", error.what());
      }
    } else if (it->queued_at + kQueuedCommandSeconds < now) {
      it = pending_.erase(it);
      --pending_count_;
    } else {
      ++it;
    }
  }
}

void DispatcherImpl::UnregisterJob(Job* job) { Unregister(job); }

void DispatcherImpl::OnTransferRemoved(BaseTransfer* transfer, bool /*flag*/) { Unregister(transfer); }

void DispatcherImpl::Unregister(const BaseTransfer* transfer) {
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
    if (it->second == transfer) {
      jobs_.erase(it);
      break;
    }
  }
  std::set<std::string> live;
  for (const auto& [id, job] : jobs_) live.insert(id);
  if (services_.cache) {
    if (std::shared_ptr<CacheBase> cache = services_.cache()) cache->RetainJobRunIds(live);
  }
}

std::shared_ptr<DispatcherImpl> GetDispatcher() {
  // Never destroyed: the management client may call it until the end.
  static const NoDestructor<std::shared_ptr<DispatcherImpl>> dispatcher(
      std::make_shared<DispatcherImpl>(GetManagerDispatcherServices()));
  return *dispatcher;
}

}  // namespace VostrelCpu
}  // namespace zuza
