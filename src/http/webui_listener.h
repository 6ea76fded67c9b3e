#pragma once
// The web server's one listening socket, shared by the web UI and the HTTP
// API. StartWebuiListener (re)opens it on the configured address - the
// client API's loopback port when client_api_enabled is on, else
// webui.listen - and writes the bound port to "http.port" in the storage
// folder; StopWebuiListener closes it. A listener asked for port 0 keeps the
// port it had across restarts until it is stopped. One that other machines
// can reach while no password is set logs a warning: they are refused.
//
// Threads: with the network lock held (network start-up and shutdown).

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/sockaddr.h"

namespace zuza {

class TransferSettings;

// The client API's listen values, from the caller's settings store
// ("client_api_enabled", "client_api_port").
struct ClientApiListen {
  bool enabled = false;
  int32_t port = 3840;
};

void StartWebuiListener(const ClientApiListen& client_api);
// The same with the client API's values from a settings store (the defaults
// without one).
void StartWebuiListenerFromSettings(const TransferSettings* store);
void StopWebuiListener();

// The address the open listener is bound to (port included); unspecified
// while none is open.
SockAddr GetWebuiListenerAddress();

// Called with "Unable to init WebUI. Exiting..." when the web UI is enabled
// and no listener could be opened: the daemon quits. Installed by the
// manager (an empty function: nothing is done).
void SetWebuiListenerFailureHandler(std::function<void(std::string_view reason)> handler);

// Answers the web UI's waiting long polls: the network thread runs it on
// every pass (network lock held). The web UI installs the function before
// the network thread starts; without one nothing is done.
void SetWebuiEventFlusher(void (*flusher)());
void FlushWebuiEvents();

}  // namespace zuza
