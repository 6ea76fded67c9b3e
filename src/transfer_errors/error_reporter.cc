#include "transfer_errors/error_reporter.h"

#include <utility>

#include "core/message_thread.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

void error_reporter_detail::PostErrorReport(std::weak_ptr<ErrorHandler> handler, ErrorScope scope,
                                            VAVO_ERROR code, std::string text) {
  RunOnMessageThread([handler = std::move(handler), scope, code, text = std::move(text)] {
    std::shared_ptr<ErrorHandler> alive = handler.lock();
    if (!alive) return;
    if (code != VAVO_ERROR::SE_NO_ERROR) {
      alive->SetError(std::make_shared<TransferCriticalError>(scope, code, text));
    } else {
      alive->ClearErrors(scope);
    }
  });
}

}  // namespace zuza
