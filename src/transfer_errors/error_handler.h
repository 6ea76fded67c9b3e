#pragma once
// ErrorHandler: a folder's list of errors, as the folder's components report
// to it (the folder state implements it). Called on the core message thread
// under the core lock; ErrorReporter brings reports from other threads there.

#include <memory>

#include "platform/vavo_error.h"
#include "transfer_errors/error_scope.h"

namespace zuza {

class BaseTransferError;

class ErrorHandler {
 public:
  virtual ~ErrorHandler() = default;

  virtual void SetError(std::shared_ptr<BaseTransferError> error) = 0;
  virtual void ClearError(ErrorScope scope, VAVO_ERROR code) = 0;
  // Every error of the scope.
  virtual void ClearErrors(ErrorScope scope) = 0;
};

}  // namespace zuza
