#pragma once
// DbErrorReporter: how a folder database shows its state to the folder:
// SE_FS_DATABASE_ERROR (scope 4) while one of its connections holds an
// error, cleared once none does. SetErrorHandler reports the state at once;
// the owner calls UpdateError periodically, which reports only a change.
//
// Threads: as ErrorReporter's (transfer_errors/error_reporter.h): the owner calls these
// one at a time, from any thread.

#include <memory>

#include "transfer_errors/error_reporter.h"

namespace zuza {

class DbErrorReporter : public ErrorReporter<ErrorScope::kDatabase> {
 public:
  // Keeps the handler weakly and reports the state to it, changed or not.
  void SetErrorHandler(const std::shared_ptr<ErrorHandler>& handler) override;
  void UpdateError();

 protected:
  // Whether a connection of the database holds an error.
  virtual bool AnyError() const = 0;

 private:
  void ReportError(bool force);
};

}  // namespace zuza
