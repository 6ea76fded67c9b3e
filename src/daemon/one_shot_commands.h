#pragma once

namespace zuza {

// The command-line options that do one job and end the process instead of
// starting the daemon: help, folder decryption, secret generation and
// conversion, the sample configuration, and the database upgrade. Each one
// answers true when start-up stops, with the exit status in *status; false
// lets start-up go on. Messages go to standard output.
//
// Secrets given on the command line are visible to every local user; the
// value "-" in their place reads the secret from the first line of standard
// input instead.
//
// Main thread, during start-up.

class CommandLine;

// "upgradedb <path>": runs right after the command line is parsed. Without
// exactly one value it prints the usage (status 1). Otherwise it upgrades the
// storage folder or database file at path (database/upgrade_storage_path.h):
// status 0 when that succeeds, 1 when it fails or when the pid file of the
// folder that holds the databases is locked by a running daemon.
bool RunUpgradeDbCommand(const CommandLine& command_line, int* status);

// The first of these options present decides: "help" (status 0); "decrypt"
// with at least four values (the folder decryptor: status 0, or 2 with
// "Error: invalid or wrong secret/db. Can't decrypt"); "generate-secret" (no value or 2: a version-2
// read-write secret, 4: a version-4 one, anything else the usage and status
// 2); "get-ro-secret <read-write secret>" (status 1 for a text that is no
// read-write secret); "webui.listen", which with one value becomes the web
// UI's listen address and lets start-up go on; "dump-sample-config" (status
// 0, or 2 with values). "decrypt" with fewer than four values is no command.
bool RunOneShotCommands(const CommandLine& command_line, int* status);

}  // namespace zuza
