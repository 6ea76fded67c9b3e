#include "command_processor/send_function.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/log.h"
#include "command_processor/log_masks.h"
#include "files/file_attributes.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"

namespace zuza {
namespace VostrelCpu {

SendFunction::SendFunction(const BencodedDict& command, ITaskCallback* callback)
    : TimedBasicVavoFunction(command, callback, "rw_secret") {}

bool SendFunction::Execute(RequestList& active) {
  const std::string resolved = ResolveFolderPath(GetLocation());
  const std::optional<uint32_t> attributes = GetFileAttributes(resolved.c_str());
  if (attributes && (*attributes & kFileAttributeDirectory) != 0)
    SetFiles(nullptr);
  else
    SetFiles(std::make_shared<FileList>(FileList{resolved}));
  return TimedBasicVavoFunction::Execute(active);
}

const AbstractRequest* SendFunction::IsSameCommand(const AbstractRequest& other) const {
  const auto* command = dynamic_cast<const BasicVavoFunction*>(&other);
  if (!command) return nullptr;
  return command->GetSecret() == GetSecret() && command->GetLocation() == GetLocation() ? this : nullptr;
}

bool SendFunction::CheckCompletion(VostrelCpuVavoFolder* folder) {
  const std::shared_ptr<VavoFilesController>& controller = folder->GetFilesController();
  if (!controller || !controller->IsQueueIdle() || controller->indexing_jobs > 0) return false;
  return TimedBasicVavoFunction::CheckCompletion(folder);
}

ByteVector SendFunction::GetFolderHash(VostrelCpuVavoFolder* folder) {
  return SettledHash(folder->GetIndexedTreeHash());
}

void SendFunction::FillFolderPolicy(BencodedDict& policy) const {
  TimedBasicVavoFunction::FillFolderPolicy(policy);
  if (GetFiles()) policy.SetInt("virtual", 1);
}

void SendFunction::SelectFiles() {
  if (!GetFiles() || !GetFolder()) return;
  const std::shared_ptr<VavoFilesController>& controller = GetFolder()->GetFilesController();
  // Not loaded yet: the controller's first idle report comes back here.
  if (!controller) return;
  if (!controller->IsVirtual()) {
    LogMaskedStrict(kLogCpuError, "assertion failed: vyx/vostrel-cpu/VavoCmds line 604");
    throw std::runtime_error("Folder at " + GetLocation() + " cannot carry single files");
  }
  for (const std::string& path : *GetFiles()) {
    const PathVector components(path, controller->GetPathSeparator());
    controller->AddFile(path, components.tokens.empty() ? path : components.tokens.back());
  }
}

void SendFunction::OnTransferPeriodicScanCompleted(BaseTransfer* transfer, bool /*flag*/) {
  if (!GetFolder() || transfer != GetFolder()) return;
  LogMaskedStrict(kLogCpuJob, "SendFunction::OnTransferPeriodicScanCompleted");
  const std::shared_ptr<AbstractRequest> self = shared_from_this();
  CheckCompletion(GetFolder());
}

void SendFunction::OnVavoFolderDestroyed(BaseTransfer* transfer) {
  if (!GetFolder() || transfer != GetFolder()) return;
  const std::shared_ptr<AbstractRequest> self = shared_from_this();
  Detach();
  callback()->RemoveRequest(self);
}

StopSendFunction::StopSendFunction(const BencodedDict& command, ITaskCallback* callback)
    : BasicVavoFunction(command, callback, "rw_secret") {}

bool StopSendFunction::Execute(RequestList& active) {
  for (const std::shared_ptr<AbstractRequest>& request : active) {
    if (!request->IsSameCommand(*this)) continue;
    // Cancelling drops the send from the list being walked.
    const std::shared_ptr<AbstractRequest> send = request;
    send->Cancel(true);
    BencodedDict value;
    value.SetCopy("stoppedSend", BencView(send->GetId().GetId()));
    Complete(BencView(value));
    return false;
  }
  CompleteWithError("no send operation in progress");
  return false;
}

}  // namespace VostrelCpu
}  // namespace zuza
