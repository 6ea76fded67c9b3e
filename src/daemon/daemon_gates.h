#pragma once

namespace zuza {

// The last steps of start-up before the daemon runs: the legal notice, the
// fork into the background, the standard streams of a daemon that logs to
// a file and the web UI's files. Each step that can stop start-up answers
// true and leaves the exit status in *status.

class CommandLine;

// Opens /dev/null on each of descriptors 0 to 2 that is closed, before
// anything else is opened: a file that landed there would be lost when the
// standard streams are redirected.
void EnsureStandardStreams();

void PrintLegalNotice();

// Without --nodaemon the process forks: the parent prints
// "Quorvik Zuza forked to background. pid = <pid>" and ends at once with
// status 0 (no clean-up: the child owns everything); the child starts a new
// session and goes on. A failed fork stops with status 1.
bool Daemonize(const CommandLine& command_line, int* status);

// Standard input from /dev/null, standard output and error appended to the
// log file, so stray writes land in the log after the terminal is gone.
void RedirectStandardStreams(const char* log_path);

// With the web UI on, where the browser UI's files come from: the folder of
// --uipath when it names one, else the archive built into the program.
void SetUpWebUIFiles(const CommandLine& command_line, bool webui_enabled);

}  // namespace zuza
