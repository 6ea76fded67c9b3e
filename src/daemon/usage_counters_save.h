#pragma once
// The settings the daemon stamps when it ends (and when asked to save the
// usage counters): the program version, the running times and the lifetime
// traffic totals, then the whole settings file, which also keeps what this
// run created in the settings (the PeerID of a first start among them).
//
// Threads: the main thread, when the main loop ends or serves the command.

namespace zuza {

void SaveUsageCounters();
// The lifetime traffic totals of the usage counters (kept in the manager's
// state) copied to the settings "td" and "tu"; nothing while the counters
// are not loaded.
void CopyTrafficTotalsToSettings();
// The main loop's tear-down, after the manager is gone: the totals copied,
// then the usage statistics back to the state of a new process.
void ResetUsageStatistics();

}  // namespace zuza
