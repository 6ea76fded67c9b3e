#pragma once
// The settings the daemon stamps when it ends (and when asked to save the
// usage counters): the program version and the running times, then the whole
// settings file, which also keeps what this run created in the settings (the
// PeerID of a first start among them).
//
// Threads: the main thread, when the main loop ends or serves the command.

namespace zuza {

void SaveUsageCounters();

}  // namespace zuza
