#pragma once
// The gate between the listening sockets and the owner of incoming
// connections. A listener asks IsIncomingConnectionRefused before it builds
// a stack for an accepted descriptor, and hands every stack it builds to
// HandOverIncomingConnection, which carries it to the core message thread
// and gives it to the process-wide handler there (the incoming-connection
// check of peer discovery installs itself as that handler).
//
// Ownership: the stack travels in the posted message. When the message is
// destroyed without having run (the core thread refused it or stopped with
// it queued), or no handler is installed when it runs, the stack is closed
// and given to the connection pool's cleanup: an accepted connection is
// never leaked and never deleted under a layer that is still working.
//
// Threads: every function may be called on any thread.

#include <functional>
#include <memory>

namespace zuza {

class DataPipe;

// Runs on the core message thread, under the core lock, and owns the stack
// from then on.
using IncomingConnectionHandler = std::function<void(std::unique_ptr<DataPipe> top)>;

// True while the process refuses incoming connections or the core message
// thread does not run (it would never take the stack).
bool IsIncomingConnectionRefused();
void SetIncomingConnectionsRefused(bool refused);

// An empty handler uninstalls the current one.
void SetIncomingConnectionHandler(IncomingConnectionHandler handler);
bool HasIncomingConnectionHandler();

// Posts the stack to the core message thread for the handler.
void HandOverIncomingConnection(std::unique_ptr<DataPipe> top);

}  // namespace zuza
