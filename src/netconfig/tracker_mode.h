#pragma once

namespace zuza {

// The tracker_mode setting: "lb" asks one tracker of the folder's list, "ha"
// every tracker. Here: its check. Pure function; any thread may call it.

// 0 when the text is exactly "lb" or "ha" (case matters), else 4. A null text
// counts as empty.
int ValidateTrackerMode(const char* text);

}  // namespace zuza
