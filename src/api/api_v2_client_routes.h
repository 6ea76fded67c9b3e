#pragma once
// The REST API's version 2 routes about the client as a whole: its access
// token, its identity and version, the global pause and the interface
// language, the update check, the shutdown, the default sync level of new
// folders, the event history, a free path for a new folder and the recent
// log. Each handler follows the shared steps of api/api_v2.h and answers
// with "status" 0 and, where the route has one, its payload under "data".
//
// The update check and the shutdown are only posted (to the main thread's
// queue and to the core message thread) and answered 202 at once. getToken
// and getDebugLog need the request's connection; without one they answer
// error 2.
//
// Threads: the core message thread, with the core lock and the network lock
// held, as the route sets are dispatched.

#include "api/api_router.h"

namespace zuza {

// GET /api/v2/token: {"token"}, a request token of the connection's web
// session (made when the connection has none).
ApiRoute getToken;
// GET /api/v2/client: the device's id, languages, system names, speeds,
// pause state and version.
ApiRoute getClient;
// PUT, PATCH /api/v2/client: "paused" (boolean) and "language" (text), both
// required with PUT; nothing changes unless both read.
ApiRoute updateClient;
// POST /api/v2/client/update: asks the main thread for an update check; 202.
ApiRoute postClientUpdate;
// POST /api/v2/client/shutdown: asks for the end of the program with quit
// code 0; 202.
ApiRoute postClientShutdown;
// GET /api/v2/client/defaultsynclevel: {"synclevel", "description"}; -1
// "none" while there is no my-devices folder.
ApiRoute getClientDefaultsynclevel;
// PUT, PATCH /api/v2/client/defaultsynclevel: "synclevel" 0, 1 or 2, always
// required; a level the my-devices controller refuses is error 8.
ApiRoute updateClientDefaultsynclevel;
// GET /api/v2/client/history: {"history": [{"time", "id", "msg"}, ...]},
// newest first, filtered by "start", "startid" and cut at "length".
ApiRoute getClientHistory;
// POST /api/v2/client/suggestedfolderpath: {"path"}, a free place in the
// folders storage path for a folder of "foldername" (a plain name: not
// empty, ".", "..", nor holding "/" or NUL); 201.
ApiRoute postClientSuggestedFolderPath;
// GET /api/v2/debug/log: the in-memory log as a plain-text download, sent by
// the handler itself (kApiReplyHeld).
ApiRoute getDebugLog;
// GET /api/v2/debug/log.json: {"lines"}, the log lines no reader took yet.
ApiRoute getDebugLogJson;

}  // namespace zuza
