#pragma once
// The daemon's run procedure after the program entry's checks, on the main
// thread. For now start-up goes as far as the command line and the
// configuration file; the storage folder, the log, the core manager and the
// main loop come with their own code.

// Runs StartUp; when it answers that the daemon is to keep running, reports
// that it cannot run yet (there is no main loop) and answers 1. Otherwise
// StartUp's answer is the exit status. platform_handle is null on Linux.
int RunDaemon(void* platform_handle, int argc, char** argv);

// -1 when the daemon is to keep running, else the exit status: 1 for a
// command line or a configuration file that was refused (the reason and, for
// the command line, the usage on standard output), or the status of a
// one-shot command (core/one_shot_commands.h), which runs once the
// configuration is applied ("upgradedb" before it is read).
int StartUp(void* platform_handle, int argc, char** argv);
