#pragma once
// A folder entry as a warning of one kind and class, for the folder state's
// walks over its queue. The class is checked as well as the number, so a
// saved entry that carries a number of another class is passed over rather
// than misread.

#include <memory>

#include "transfer/transfer_warning.h"

namespace zuza {

// Empty unless entry is a warning of that type and of class Kind.
template <class Kind>
std::shared_ptr<Kind> AsWarningOf(const std::shared_ptr<BaseTransferError>& entry, WarningType type) {
  if (!entry || entry->GetType() != BaseError::ErrorType::kWarning) return nullptr;
  std::shared_ptr<Kind> warning = std::dynamic_pointer_cast<Kind>(entry);
  if (!warning || warning->GetWarningType() != type) return nullptr;
  return warning;
}

}  // namespace zuza
