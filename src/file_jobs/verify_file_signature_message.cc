#include "file_jobs/verify_file_signature_message.h"

#include <utility>

#include "base/log.h"
#include "entries/entry_signature.h"
#include "identity/folder_key.h"

namespace zuza {

VerifyFileSignatureMessage::VerifyFileSignatureMessage(std::shared_ptr<FilesControllerAccess> controller,
                                                       std::shared_ptr<FilesControllerAccess::VerifyFilesInfo> batch,
                                                       std::shared_ptr<FolderKey> key)
    : controller_(std::move(controller)), batch_(std::move(batch)), key_(std::move(key)) {}

VerifyFileSignatureMessage::~VerifyFileSignatureMessage() = default;

bool VerifyFileSignatureMessage::Run() {
  FilesControllerAccess::VerifyFilesInfo& batch = *batch_;
  // The job's own key: the controller's may be replaced meanwhile.
  const StringSerializable* log_key = key_ ? static_cast<const StringSerializable*>(key_.get()) : &FolderKey::LogStub::Instance();
  for (size_t i = 0; i < batch.entries.size(); ++i) {
    const VavoFileEntry& entry = batch.entries[i];
    // Without a key nothing can be vouched for.
    if (key_ && key_->VerifyEntrySignature(SignedFileEntry(entry))) continue;
    LogLine("FC[%O]: failed to verify signature of remote file \"%O\"", log_key, entry.GetPathFmt().get());
    if (batch.signature_ok.empty()) batch.signature_ok.assign(batch.entries.size(), true);
    batch.signature_ok[i] = false;
  }
  return true;
}

void VerifyFileSignatureMessage::Complete() {
  batch_->done = true;
  controller_->DrainRemoteBatches();
}

std::string VerifyFileSignatureMessage::GetDescription() const {
  return "Verifying metadata signature";
}

}  // namespace zuza
