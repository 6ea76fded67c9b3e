#include "transfer_errors/error_reporter.h"

#include <utility>

#include "core/message_thread.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

void error_reporter_detail::PostErrorReport(std::weak_ptr<ErrorHandler> handler, ErrorScope scope,
                                            VAVO_ERROR code, std::string text) {
  if (code != VAVO_ERROR::SE_NO_ERROR) {
    PostError(std::move(handler), std::make_shared<TransferCriticalError>(scope, code, std::move(text)));
    return;
  }
  RunOnMessageThread([handler = std::move(handler), scope] {
    if (std::shared_ptr<ErrorHandler> alive = handler.lock()) alive->ClearErrors(scope);
  });
}

void error_reporter_detail::PostError(std::weak_ptr<ErrorHandler> handler, std::shared_ptr<BaseTransferError> error) {
  RunOnMessageThread([handler = std::move(handler), error = std::move(error)]() mutable {
    if (std::shared_ptr<ErrorHandler> alive = handler.lock()) alive->SetError(std::move(error));
  });
}

}  // namespace zuza
