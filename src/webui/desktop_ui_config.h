#pragma once
// The user interface's window descriptions, config.json: a JSON text
// (comments allowed) whose top level is an array of window objects. An
// object may hold only id, html, parameter (strings), width, height,
// min-width, min-height (integers) and topmost, resizeable (booleans); any
// other key, a value of another type, a null, a nested object or array, an
// object anywhere but directly in the top-level array, or a text that ends
// before that array is closed makes the whole file invalid. A window that
// leaves out min-width or min-height takes its width or height. Pure; any
// thread.

#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop_window_host.h"

namespace zuza {

std::optional<std::vector<DesktopWindowDescription>> ParseDesktopUIConfig(std::string_view text);

}  // namespace zuza
