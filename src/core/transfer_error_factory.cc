#include "core/transfer_error_factory.h"

#include <vector>

#include "core/transfer_error.h"
#include "util/benc_dict.h"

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

// In the order they are tried: a critical error also has "error_scope".
const std::vector<Recogniser>& Recognisers() {
  static const std::vector<Recogniser> recognisers = {
      RecogniseCriticalError,
      RecogniseError,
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
