#pragma once
// Connects the web UI to the layers below it. InstallWebui runs once at
// start-up, before the manager starts: the router makes a WebuiConnection
// for every web UI request, and waiting long polls are answered by the
// network thread on every pass and by the core message thread after each
// pass's messages; once a second the core thread stops the sessions nobody
// polls from listening.
//
// Threads: the main thread, before the network and core threads run.

namespace zuza {

void InstallWebui();

}  // namespace zuza
