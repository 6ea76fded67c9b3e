#pragma once

namespace zuza {

class CommandLine;
class VavoConfig;

// The daemon's run procedure after the program entry's checks, on the main
// thread: start-up in its fixed order (logging, signals, command line,
// vavo.conf, storage folder, log file, the core manager, settings and
// localisation, one-shot commands, the gates, the fork, the pid file, the
// manager's start), then the main loop (core/main_loop.h).

// Runs StartUp; when it answers that the daemon is to keep running, the main
// loop, whose answer is the exit status. Otherwise destroys the manager (if
// one was made) and answers StartUp's status. platform_handle is null on
// Linux.
int RunDaemon(void* platform_handle, int argc, char** argv);

// -1 when the daemon is to keep running, else the exit status: 1 for a
// command line or a configuration file that was refused (the reason and, for
// the command line, the usage on standard output), a storage folder that
// cannot be made, a conflict of web UI passwords, a daemon already running on
// the pid file, user terms not agreed or a failed fork; 0 in the parent of
// the fork; or the status of a one-shot command (daemon/one_shot_commands.h).
int StartUp(void* platform_handle, int argc, char** argv);

// Start-up's read of the configuration: every "config" option's file in
// order (without one, the default files), then the management console's
// address, "--server" with a value winning over the files' host, normalised.
// False, with the reason on standard output and in the log, when a file was
// refused.
bool LoadConfiguration(const CommandLine& command_line, VavoConfig* config);

// SIGHUP's reload, on the main thread: the current configuration's file read
// into a new record; when it parses, the record is applied (settings, then
// the manager's folder rules and global store, then the device name and the
// folders) and made current, and the answer is true, after which the main
// loop reapplies the network settings under the network lock. A file that no
// longer parses logs "Error while reloading config: ..." and changes
// nothing; without a manager or a configuration file, false at once. The
// command line's "--server" still wins over the reloaded file's host.
bool ReloadConfiguration();

}  // namespace zuza
