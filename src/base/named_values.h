#pragma once
// Named diagnostic values: facts about this run (the device's PeerID and the
// like) that are logged once and kept by name, so a problem report can list
// them. Any thread.

#include <optional>
#include <string>
#include <string_view>

namespace zuza {

// Logs "<name>: <value>", the value formatted as LogLine does, and records it
// under the name (a later value replaces an earlier one).
void LogNamedValue(const char* name, const char* format, ...);

std::optional<std::string> GetNamedValue(std::string_view name);

}  // namespace zuza
