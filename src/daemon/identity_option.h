#pragma once
// --identity <user name>: a start-up that makes the owner's identity and
// its new my-devices folder, saves the manager's state and ends, so that a
// device can be set up from a script before it first runs. It runs once the
// manager has started; any my-devices folder of an earlier identity is left
// first.

namespace zuza {

class CommandLine;

// Without the option, false. Otherwise waits for the manager's state to
// load, takes the user terms and web UI credentials as settled, installs a
// new identity of that name (no name: the manager refuses it), makes its
// my-devices folder and saves the state. True with the exit status in
// *status: 0 when saved, 1 (the cause printed) when a step failed.
bool CreateIdentityFromOptions(const CommandLine& command_line, int* status);

}  // namespace zuza
