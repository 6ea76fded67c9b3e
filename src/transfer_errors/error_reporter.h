#pragma once
// ErrorReporter: the base of a folder component that reports one error state
// of its scope (a database, the mutex file) to the folder's ErrorHandler. A
// report may come from any thread; it reaches the handler on the core message
// thread (at once when the caller is that thread or holds the core lock,
// else posted), where a non-zero code arrives as a new TransferCriticalError
// and code 0 clears the scope's errors. A report that would repeat the last
// one is dropped unless forced; a handler gone by the time the report runs
// gets nothing. A scope outside 1 to 8 is logged as a failed assertion and
// reported all the same.
//
// Threads: the reporter's own fields are not guarded. Its owner calls
// SetErrorHandler and the reports one at a time (from any thread).

#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "platform/vavo_error.h"
#include "transfer_errors/error_handler.h"
#include "transfer_errors/error_scope.h"

namespace zuza {

namespace error_reporter_detail {
// Hands a report to the core message thread.
void PostErrorReport(std::weak_ptr<ErrorHandler> handler, ErrorScope scope, VAVO_ERROR code,
                     std::string text);
// Hands a ready error to the handler's SetError on the core message thread;
// nothing when the handler is gone by then.
void PostError(std::weak_ptr<ErrorHandler> handler, std::shared_ptr<BaseTransferError> error);
}  // namespace error_reporter_detail

template <ErrorScope kScope>
class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;

  // Keeps the handler weakly.
  virtual void SetErrorHandler(const std::shared_ptr<ErrorHandler>& handler) { handler_ = handler; }

 protected:
  ErrorReporter() = default;

  void ErSetError(ErrorScope scope, VAVO_ERROR code, bool force, std::string text) {
    LOG_ASSERT(IsValidErrorScope(scope));
    if (!force && code == last_reported_) return;
    last_reported_ = code;
    error_reporter_detail::PostErrorReport(handler_, scope, code, std::move(text));
  }

  const ErrorScope scope_ = kScope;
  VAVO_ERROR last_reported_ = VAVO_ERROR::SE_NO_ERROR;
  std::weak_ptr<ErrorHandler> handler_;
};

}  // namespace zuza
