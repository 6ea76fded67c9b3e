#pragma once
// Process-wide switches of diagnosis that several layers read without a lock.
//
// DebugModeFlag: set at start-up from the command-line option "debug" (the
// API can switch it); the logger only reads it.
// HttpDiagnosticsFlag: all ones while the HTTP server logs refused logins,
// bad authentication headers, bad cookies and bad ranges, else 0; the debug
// options set it when they load debug.txt.

#include <atomic>
#include <cstdint>

namespace zuza {

extern std::atomic<bool> DebugModeFlag;
extern std::atomic<uint32_t> HttpDiagnosticsFlag;

}  // namespace zuza
