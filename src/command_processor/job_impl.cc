#include "command_processor/job_impl.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "base/log.h"
#include "command_processor/command_factory_table.h"
#include "command_processor/log_masks.h"
#include "command_processor/response_cache.h"
#include "command_processor/transfer_pending.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "manager/vavo_manager.h"
#include "scripts/execute_script_job.h"
#include "transfer/vavo_folder.h"
#include "vostrel_cpu/server_msg_callback.h"

namespace zuza {
namespace VostrelCpu {

namespace {

// A secret that makes no key must not reach the folder lookups.
std::shared_ptr<FolderKey> KeyOfSecret(const std::string& secret) {
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(secret);
  if (!key || !key->IsValid()) throw std::runtime_error("Invalid folder secret");
  return key;
}

std::string PolicyKey(const FolderKey& key) {
  const ByteVector& id = key.GetKeyId();
  return std::string(id.begin(), id.end());
}

}  // namespace

std::vector<VavoFolder*> GetManagerVavoFolders() {
  std::vector<VavoFolder*> folders;
  if (VavoManager* running = GetVavoManager()) {
    for (BaseTransfer* transfer : running->GetSyncFolders()) {
      if (auto* folder = dynamic_cast<VavoFolder*>(transfer)) folders.push_back(folder);
    }
  }
  return folders;
}

JobServices GetManagerJobServices() {
  JobServices services;
  VavoManager* manager = GetVavoManager();
  services.server = manager ? manager->GetManagedClient().get() : nullptr;
  services.cache = VostrelCpu::GetResponseCache();
  services.launch_script = [](ExecuteScriptJobPtr& job) {
    if (VavoManager* running = GetVavoManager()) running->LaunchScript(std::move(job));
  };
  services.folders = GetManagerVavoFolders;
  return services;
}

JobImpl::JobImpl(std::string job_id) : JobImpl(std::move(job_id), GetManagerJobServices()) {}

JobImpl::JobImpl(std::string job_id, JobServices services)
    : job_id_(std::move(job_id)), services_(std::move(services)) {
  LogMaskedStrict(kLogCpuJob, "VCPU Job=%s created", job_id_.c_str());
}

JobImpl::~JobImpl() = default;

std::shared_ptr<AbstractRequest> JobImpl::FindRequest(const RequestId& id) const {
  for (const std::shared_ptr<AbstractRequest>& request : in_progress_) {
    if (request->GetId() == id) return request;
  }
  for (const auto& [key, request] : queued_) {
    if (request->GetId() == id) return request;
  }
  return nullptr;
}

void JobImpl::ProcessCommand(const BencodedDict& command) {
  const BencodedDict* id_dict = command.GetDictConst("id");
  if (!id_dict) throw std::runtime_error("missing request id");
  const RequestId id(*id_dict);
  // A stored reply that turns out to be gone runs the command after all.
  std::weak_ptr<JobImpl> weak = weak_from_this();
  auto on_miss = [weak, command] {
    std::shared_ptr<JobImpl> job = weak.lock();
    if (!job) return;
    try {
      job->RunCommand(command);
    } catch (const std::exception& error) {
      LogMaskedStrict(kLogCpuError, "VostrelCPU: error processing command: %s", error.what());
    }
  };
  if (services_.cache->Lookup(id, weak, std::move(on_miss))) {
    LogMaskedStrict(kLogCpuRequest, "Request completed from cache");
    return;
  }
  RunCommand(command);
}

void JobImpl::RunCommand(const BencodedDict& command) {
  const RequestId id(*command.GetDictConst("id"));
  if (FindRequest(id)) {
    LogMaskedStrict(kLogCpuRequest, "Request is already in progress, skip");
    return;
  }
  const std::string name = command.GetString("cmd");
  const CommandFactory* factory = FindCommandFactory(name);
  if (!factory) throw std::runtime_error("unknown command `" + name + "`");
  StartRequest((*factory)(command, this));
}

void JobImpl::StartRequest(const std::shared_ptr<AbstractRequest>& request) {
  LogMaskedStrict(kLogCpuRequest, "VCPU Job=%s restarting request id=%S", job_id_.c_str(),
                  request->GetId().GetKey().c_str());
  try {
    if (request->Execute(in_progress_)) {
      in_progress_.push_back(request);
      LogMaskedStrict(kLogCpuRequest, "VCPU Job=%s request queued for execution", job_id_.c_str());
    }
  } catch (const TransferPending& pending) {
    LogMaskedStrict(kLogCpuJob, "VCPU Job=%s transfer policy for folder=%O is not available yet, command queued",
                    job_id_.c_str(), static_cast<const StringSerializable*>(pending.GetKey().get()));
    queued_.emplace_back(pending.GetKey(), request);
  } catch (const std::exception& error) {
    request->CompleteWithError(error.what());
    throw;
  }
}

void JobImpl::OnNewTransfer(std::shared_ptr<FolderKey> key, const BencodedDict& policy) {
  if (!key) throw std::runtime_error("missing folder key");
  LogMaskedStrict(kLogCpuJob, "VCPU Job=%s New transfer id=%O allocated", job_id_.c_str(),
                  static_cast<const StringSerializable*>(&key->GetKeyId()));
  policies_.insert_or_assign(PolicyKey(*key), policy);
  const auto waiting = std::find_if(queued_.begin(), queued_.end(), [&key](const auto& entry) {
    return FolderKey::SameKeyId(*entry.first, *key);
  });
  if (waiting == queued_.end()) return;
  const std::shared_ptr<AbstractRequest> request = waiting->second;
  queued_.erase(waiting);
  StartRequest(request);
}

bool JobImpl::CancelAll() {
  const std::vector<std::shared_ptr<AbstractRequest>> snapshot = in_progress_;
  for (const std::shared_ptr<AbstractRequest>& request : snapshot) request->Cancel(true);
  in_progress_.clear();
  return true;
}

void JobImpl::OnReply(std::shared_ptr<AbstractRequest> request, const BencodedDict& reply) {
  if (services_.server) services_.server->SendToServer(reply);
  if (request) RemoveRequest(request);
}

void JobImpl::RemoveRequest(const std::shared_ptr<AbstractRequest>& request) {
  const auto found = std::find(in_progress_.begin(), in_progress_.end(), request);
  if (found != in_progress_.end()) in_progress_.erase(found);
}

VavoFolder* JobImpl::GetOrCreateVavoFolder(const std::string& secret, const std::string& location,
                                           const std::function<void(BencodedDict&)>& fill) {
  const std::shared_ptr<FolderKey> key = KeyOfSecret(secret);
  if (services_.folders) {
    for (VavoFolder* folder : services_.folders()) {
      const std::shared_ptr<FolderKey>& folder_key = folder->GetKey();
      if (folder_key && FolderKey::SameKeyId(*folder_key, *key) && folder->GetPath() == location) return folder;
    }
  }
  const auto stored = policies_.find(PolicyKey(*key));
  if (stored == policies_.end()) throw TransferPending(key);
  if (fill) fill(stored->second);
  LogMaskedStrict(kLogCpuJob, "VCPU Job=%s requesting new sync at %s", job_id_.c_str(), location.c_str());
  BaseTransfer* made = nullptr;
  if (services_.server) {
    // The client changes the manager's folders, which the core lock guards.
    CoreLock lock;
    made = services_.server->CreateJobFolder(key, stored->second);
  }
  auto* folder = dynamic_cast<VavoFolder*>(made);
  if (!folder) throw std::runtime_error("Failed setting up sync folder");
  return folder;
}

VavoFolder* JobImpl::FindVavoFolder(const std::string& secret) {
  if (!services_.folders) return nullptr;
  for (VavoFolder* folder : services_.folders()) {
    const std::shared_ptr<FolderKey>& key = folder->GetKey();
    if (key && key->MatchesSecretText(secret)) return folder;
  }
  return nullptr;
}

void JobImpl::RemoveFolder(VavoFolder* folder) {
  if (!folder) return;
  folder->Stop(false);
  const uint64_t id = folder->GetId();
  // Never from inside the request's notification: the folder goes on a
  // later pass.
  PostCallbackToMessageThread([id] {
    VavoManager* manager = GetVavoManager();
    if (manager && manager->FindFolderById(id)) manager->RemoveFolderById(id, false, false);
  });
}

void JobImpl::LaunchScript(ExecuteScriptJobPtr& job) {
  if (services_.launch_script) services_.launch_script(job);
}

}  // namespace VostrelCpu
}  // namespace zuza
