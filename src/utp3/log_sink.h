#pragma once
// The engine's log sink: where the engine's own log lines go, one text per
// line without its line break. There is one for the process. Until a context
// binds it to its event handler it writes each text to standard output, one
// line each.
//
// Threads: any thread may log or replace the sink; both run under one mutex,
// so a sink being replaced is never called and a replaced sink is never
// called again once SetLogSink has returned. A sink must not log itself.

#include <functional>
#include <string_view>

namespace zuza {

namespace Utp3 {

using LogSink = std::function<void(std::string_view text)>;

// Passes text to the current sink.
void LogToSink(std::string_view text);

// Installs sink (an empty one restores standard output) and returns the one
// it replaces.
LogSink SetLogSink(LogSink sink);

}  // namespace Utp3

}  // namespace zuza
