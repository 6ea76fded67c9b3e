#include "base/diagnostic_flags.h"

namespace zuza {

std::atomic<bool> DebugModeFlag{false};
std::atomic<uint32_t> HttpDiagnosticsFlag{0};

}  // namespace zuza
