#pragma once

namespace zuza {

// Settings of the UDP transports read from the global settings. Here: the
// check of net.utp2_congestion. Pure function; any thread may call it.

// 0 when the text is exactly "wan", "const", "cubic" or "linear" (bytewise,
// whole text), else 4. A null text counts as empty.
int ValidateCongestionName(const char* text);

}  // namespace zuza
