#pragma once

namespace zuza {

// The run gate: one process-wide gate that service threads pass before they
// go to sleep (the core message thread before each wait on its wake event,
// the network thread before each wait for socket events). While it is closed
// they block there; opening it releases every blocked thread together. The
// gate is open from program start. Any thread may call these.

// Returns at once while the gate is open; otherwise waits until it opens.
void WaitWhileSuspended();
void CloseRunGate();
void OpenRunGate();

}  // namespace zuza
