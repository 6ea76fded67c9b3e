#pragma once
// The REST API's version 2 routes of the client's settings: the everyday
// client settings (/api/v2/client/settings), the proxy
// (/api/v2/client/settings/proxy) and the advanced settings
// (/api/v2/client/settings/advanced), read and changed through the settings
// store and the named setters. Each handler follows the shared steps of
// api/api_v2.h; the two advanced handlers take any parameter names.
//
// The advanced settings are the descriptor settings of the advanced class
// and the typed settings whose class has the advanced bit. A PATCH changes
// the typed settings it names at once; the descriptor settings it names go
// through one settings transaction, applied only when every one of them is
// acceptable, else refused with the verdicts as the message (the typed
// changes stay).
//
// The proxy password is never shown: it reads "***" while one is stored, and
// "***" sent back keeps it.
//
// Threads: the core message thread, with the core lock and the network lock
// held, as the route sets are dispatched.

#include "api/api_router.h"

namespace zuza {

// GET /api/v2/client/settings.
ApiRoute getClientSettings;
// PUT, PATCH /api/v2/client/settings: every parameter but "autostart"
// (accepted, never read) is required with PUT; the reply is the settings
// read back.
ApiRoute updateClientSettings;
// GET /api/v2/client/settings/proxy.
ApiRoute getClientSettingsProxy;
// PUT, PATCH /api/v2/client/settings/proxy: all seven parameters required
// with PUT; the reply is the proxy read back.
ApiRoute updateClientSettingsProxy;
// GET /api/v2/client/settings/advanced[/{pname}]: {name: {"value",
// "default_value"}} of the descriptor settings (only the one {pname} names,
// when given) and of every typed one; numbers as text.
ApiRoute getClientSettingsAdvanced;
// PATCH /api/v2/client/settings/advanced: "data" holds each changed
// setting's value read back, numbers as numbers.
ApiRoute updateClientSettingsAdvanced;

}  // namespace zuza
