#pragma once
// An ErrorHandler that writes down each call, one line a call:
// "set <scope> <code> critical|plain <text>", "clear <scope> <code>",
// "clear <scope>". It also keeps the errors it was given. Any thread may read
// while the core thread records.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transfer_errors/error_handler.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

class RecordingErrorHandler : public ErrorHandler {
 public:
  void SetError(std::shared_ptr<BaseTransferError> error) override {
    std::shared_ptr<TransferError> as_error = AsError(*error);
    std::string line = as_error
                           ? "set " + std::to_string(static_cast<uint32_t>(as_error->GetScope())) + " " +
                                 std::to_string(static_cast<int32_t>(as_error->GetCode())) +
                                 (as_error->IsCritical() ? " critical " : " plain ") + as_error->GetText()
                           : "set a warning";
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(line));
    errors_.push_back(std::move(error));
  }
  void ClearError(ErrorScope scope, VAVO_ERROR code) override {
    Record("clear " + std::to_string(static_cast<uint32_t>(scope)) + " " +
           std::to_string(static_cast<int32_t>(code)));
  }
  void ClearErrors(ErrorScope scope) override {
    Record("clear " + std::to_string(static_cast<uint32_t>(scope)));
  }

  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::shared_ptr<BaseTransferError>> Errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  void Record(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(line));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::shared_ptr<BaseTransferError>> errors_;
};

}  // namespace zuza
