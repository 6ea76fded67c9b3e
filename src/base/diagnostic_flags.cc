#include "base/diagnostic_flags.h"

std::atomic<bool> DebugModeFlag{false};
std::atomic<uint32_t> HttpDiagnosticsFlag{0};
