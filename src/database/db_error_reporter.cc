#include "database/db_error_reporter.h"

#include <string>

namespace zuza {

void DbErrorReporter::SetErrorHandler(const std::shared_ptr<ErrorHandler>& handler) {
  ErrorReporter::SetErrorHandler(handler);
  ReportError(true);
}

void DbErrorReporter::UpdateError() {
  ReportError(false);
}

void DbErrorReporter::ReportError(bool force) {
  ErSetError(scope_, AnyError() ? VAVO_ERROR::SE_FS_DATABASE_ERROR : VAVO_ERROR::SE_NO_ERROR, force,
             std::string());
}

}  // namespace zuza
