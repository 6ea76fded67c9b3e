#pragma once
// Runs checks inside a network namespace of their own, so what they send and
// look up never leaves the machine: a name outside /etc/hosts fails there
// without a query reaching any name server.
//
// The namespace belongs to a forked child (a namespace is per thread and
// must not outlive the test): the child unshares its network namespace,
// which holds only a loopback interface, down; runs the setup command, when
// given, through the shell; then runs the body and writes the text it
// returns to a pipe the parent reads until the child ends. The child ends
// with _exit: no exit handler and no test teardown runs in it, and a failed
// check inside it counts only through the text it returns. Needs root.

#include <functional>
#include <optional>
#include <string>

namespace zuza {

// The body's text, with " [child ended abnormally]" appended when the child
// crashed or could not write it. Empty (the caller skips) when no namespace
// can be made here: not root, unshare refused, or the setup command failed.
std::optional<std::string> RunInNetworkNamespace(const std::function<std::string()>& body,
                                                 const char* setup = nullptr);

}  // namespace zuza
