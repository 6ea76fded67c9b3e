#pragma once
// Runs checks inside a network namespace of their own, so what they send and
// look up never leaves the machine: a name outside /etc/hosts fails there
// without a query reaching any name server.
//
// RunInNetworkNamespace gives the namespace to a forked child (a namespace
// is per thread and must not outlive the test): the child unshares its
// network namespace, which holds only a loopback interface, down; runs the
// setup command, when given, through the shell; then runs the body and
// writes the text it returns to a pipe the parent reads until the child
// ends. The child ends with _exit: no exit handler and no test teardown runs
// in it, and a failed check inside it counts only through the text it
// returns.
// The fork waits, up to 3 s, until no thread is left but the caller (and a
// sanitizer's own): the child would inherit every other thread's state half
// done.
// With loopback names given, the child also unshares its mount namespace,
// makes "/" recursively private (so nothing it mounts reaches the machine's
// mount tree, even where "/" is shared), brings loopback up and bind-mounts
// a hosts file over /etc/hosts that names "localhost" and each of those
// names 127.0.0.1: a test reaches a stand-in by a host name of its own (a
// service that puts the bucket in the host name), and the machine's
// /etc/hosts stays as it was. Threads the body starts see the same file.
// ScopedNetworkNamespace instead moves the test's own thread, so gtest
// checks and fixtures work as anywhere else; given loopback names, it moves
// the thread into a private mount namespace with such a hosts file too, and
// programs the thread starts (a daemon) see that file. Both need root.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zuza {

// The body's text, with " [child ended abnormally]" appended when the child
// crashed or could not write it. Empty (the caller skips) when no namespace
// can be made here: not root, unshare refused, or the setup command failed.
std::optional<std::string> RunInNetworkNamespace(const std::function<std::string()>& body,
                                                 const char* setup = nullptr);

struct NamespaceOptions {
  const char* setup = nullptr;  // a shell command run first, as above
  // Not empty: a mount namespace and hosts file of the child's own, as above.
  std::vector<std::string> loopback_names;
};
std::optional<std::string> RunInNetworkNamespace(const std::function<std::string()>& body,
                                                 const NamespaceOptions& options);

// Moves the calling thread into a network namespace of its own, holding only
// a loopback interface, up, for the guard's lifetime, and back where it was
// after. For checks that must stay in the test's own process (gtest
// assertions, fixtures): threads the thread starts meanwhile and processes
// it forks are born into the namespace, so every listener the code under
// test opens on the unspecified address is reachable from loopback alone.
// Threads that existed before keep theirs. Whatever the test starts there
// must be stopped before the guard goes, or it keeps the namespace alive.
// Needs root; entered() tells the caller to skip when none could be made.
// With loopback names, the thread also gets a mount namespace of its own
// holding the hosts file described above (its working directory kept), and
// leaves it with the network namespace.
class ScopedNetworkNamespace {
 public:
  explicit ScopedNetworkNamespace(const std::vector<std::string>& loopback_names = {});
  ~ScopedNetworkNamespace();
  ScopedNetworkNamespace(const ScopedNetworkNamespace&) = delete;
  ScopedNetworkNamespace& operator=(const ScopedNetworkNamespace&) = delete;

  bool entered() const { return entered_; }

 private:
  void Leave();

  int previous_ = -1;        // the thread's namespace before, to return to
  int previous_mounts_ = -1;  // its mount namespace before, when it left it
  int working_directory_ = -1;  // where the thread worked before it left it
  bool entered_ = false;
};

}  // namespace zuza
