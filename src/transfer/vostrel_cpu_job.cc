#include "transfer/vostrel_cpu_job.h"

#include <utility>

#include "core/core_sequence.h"
#include "platform/path_macros.h"

namespace zuza {
namespace VostrelCpu {

Job::Job(const RunContext& creator, std::shared_ptr<IJobImpl> impl)
    : BaseTransfer(creator, nullptr), impl_(std::move(impl)) {
  SetPath(GetFoldersStoragePath());
}

Job::~Job() { impl_.reset(); }

void Job::OnNewTransfer(std::shared_ptr<FolderKey> key, const BencodedDict& policy) {
  impl_->OnNewTransfer(std::move(key), policy);
}

void Job::ProcessCommand(const BencodedDict& command) { impl_->ProcessCommand(command); }

bool Job::SaveState(VavoSerializer& /*out*/) const { return true; }

bool Job::Remove(bool from_all_devices, bool delete_files) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!impl_->CancelAll()) return false;
  return BaseTransfer::Remove(from_all_devices, delete_files);
}

}  // namespace VostrelCpu
}  // namespace zuza
