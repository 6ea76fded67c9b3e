#pragma once

namespace zuza {

// The daemon's signal handling. The handlers only record: SIGINT and SIGTERM
// ask for an orderly shutdown, SIGHUP (from the end of start-up) for a reload
// of vavo.conf; the main thread's tick (core/main_loop.h) acts on what they
// recorded. A shutdown handler also restores the default action of its
// signal, so a second SIGINT or SIGTERM ends the process at once.
//
// Signals may be delivered on any thread: the records are lock-free atomics.

// Start-up, first: SIGINT and SIGTERM recorded (each blocking the other and
// SIGHUP while it runs), SIGHUP ignored; also reads the file creation mask.
void InstallSignalHandlers();
// End of start-up: SIGHUP records a reload request (SIGINT and SIGTERM
// blocked while it runs).
void EnableConfigReloadOnHangup();

void OnShutdownSignal(int signal_number);
void OnHangupSignal(int signal_number);

// Main thread: the recorded shutdown signal's number the first time it is
// asked after the signal came, else 0.
int TakeShutdownSignal();
// Main thread: true once per recorded reload request.
bool TakeHangupRequest();

}  // namespace zuza
