#include "file_jobs/files_controller_listener_stub.h"

#include <type_traits>

namespace zuza {

// Nothing to run at exit, so the stub outlives every exit-time destructor
// that might still report to it.
static_assert(std::is_trivially_destructible_v<FilesControllerListenerStub>);

FilesControllerListenerStub& FilesControllerListenerStub::Instance() {
  // Constant-initialised: no guard, no constructor, ready before any dynamic
  // initialiser runs.
  static constinit FilesControllerListenerStub stub;
  return stub;
}

}  // namespace zuza
