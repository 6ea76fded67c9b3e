#include "transfer/transfer_error_factory.h"

#include <vector>

#include "codec/benc_dict.h"
#include "transfer/transfer_warning.h"
#include "transfer/transfer_warning_invalidated_files.h"
#include "transfer/transfer_warning_no_source.h"
#include "transfer/transfer_warning_peer_time_diff.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

namespace {

// Builds its kind from the dictionary, or declines with null.
using Recogniser = std::shared_ptr<BaseTransferError> (*)(const BencodedDict& saved);

bool IsSavedError(const BencodedDict& saved) {
  return saved.GetInt("type") == static_cast<int32_t>(BaseError::ErrorType::kError);
}

std::shared_ptr<BaseTransferError> RecogniseCriticalError(const BencodedDict& saved) {
  if (!IsSavedError(saved) || !saved.GetBool("is_critical")) return nullptr;
  return std::make_shared<TransferCriticalError>(saved);
}

std::shared_ptr<BaseTransferError> RecogniseError(const BencodedDict& saved) {
  if (!IsSavedError(saved) || !saved.Find("error_scope")) return nullptr;
  return std::make_shared<TransferError>(saved);
}

template <typename Warning, WarningType kWarningType>
std::shared_ptr<BaseTransferError> RecogniseWarning(const BencodedDict& saved) {
  if (saved.GetInt("type") != static_cast<int32_t>(BaseError::ErrorType::kWarning) ||
      saved.GetInt("warning_type") != static_cast<int32_t>(kWarningType)) {
    return nullptr;
  }
  return std::make_shared<Warning>(saved);
}

// In the order they are tried: a critical error also has "error_scope".
// Conflicting names are never saved.
const std::vector<Recogniser>& Recognisers() {
  static const std::vector<Recogniser> recognisers = {
      RecogniseCriticalError,
      RecogniseError,
      RecogniseWarning<TransferWarningConflict, WarningType::kConflict>,
      RecogniseWarning<TransferWarningFileLocked, WarningType::kFileLocked>,
      RecogniseWarning<TransferWarningFileModified, WarningType::kFileModified>,
      RecogniseWarning<TransferWarningPeerTimeDiff, WarningType::kPeerTimeDiff>,
      RecogniseWarning<TransferWarningWriteACL, WarningType::kWriteACL>,
      RecogniseWarning<TransferWarningNoSource, WarningType::kNoSource>,
      RecogniseWarning<TransferWarningInvalidatedFiles, WarningType::kInvalidatedFiles>,
      RecogniseWarning<TransferWarningReadACL, WarningType::kReadACL>,
      RecogniseWarning<TransferWarningFilePermissions, WarningType::kFilePermissions>,
      RecogniseWarning<TransferWarningSetModificationTIme, WarningType::kSetModificationTime>,
      RecogniseWarning<TransferWarningInvalidFileName, WarningType::kInvalidFileName>,
  };
  return recognisers;
}

}  // namespace

std::shared_ptr<BaseTransferError> CreateTransferError(const BencodedDict& saved) {
  for (Recogniser recognise : Recognisers()) {
    std::shared_ptr<BaseTransferError> entry = recognise(saved);
    if (!entry) continue;
    if (!entry->IsValid()) return nullptr;
    return entry;
  }
  return nullptr;
}

}  // namespace zuza
