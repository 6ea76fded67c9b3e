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

#include <cstdint>
#include <string>

#include "codec/benc_dict.h"

namespace zuza {

class VavoApiConnection;

// GET /api/v2/token: {"token"}, a request token of the connection's web
// session (made when the connection has none).
int32_t getToken(uint64_t user_value, int32_t auth_state, BencodedDict& params, std::string& content_type,
                 std::string& body, VavoApiConnection* connection);
// GET /api/v2/client: the device's id, languages, system names, speeds,
// pause state and version.
int32_t getClient(uint64_t user_value, int32_t auth_state, BencodedDict& params, std::string& content_type,
                  std::string& body, VavoApiConnection* connection);
// PUT, PATCH /api/v2/client: "paused" (boolean) and "language" (text), both
// required with PUT; nothing changes unless both read.
int32_t updateClient(uint64_t user_value, int32_t auth_state, BencodedDict& params, std::string& content_type,
                     std::string& body, VavoApiConnection* connection);
// POST /api/v2/client/update: asks the main thread for an update check; 202.
int32_t postClientUpdate(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                         std::string& content_type, std::string& body, VavoApiConnection* connection);
// POST /api/v2/client/shutdown: asks for the end of the program with quit
// code 0; 202.
int32_t postClientShutdown(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                           std::string& content_type, std::string& body, VavoApiConnection* connection);
// GET /api/v2/client/defaultsynclevel: {"synclevel", "description"}; -1
// "none" while there is no my-devices folder.
int32_t getClientDefaultsynclevel(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                                  std::string& content_type, std::string& body,
                                  VavoApiConnection* connection);
// PUT, PATCH /api/v2/client/defaultsynclevel: "synclevel" 0, 1 or 2, always
// required; a level the my-devices controller refuses is error 8.
int32_t updateClientDefaultsynclevel(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                                     std::string& content_type, std::string& body,
                                     VavoApiConnection* connection);
// GET /api/v2/client/history: {"history": [{"time", "id", "msg"}, ...]},
// newest first, filtered by "start", "startid" and cut at "length".
int32_t getClientHistory(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                         std::string& content_type, std::string& body, VavoApiConnection* connection);
// POST /api/v2/client/suggestedfolderpath: {"path"}, a free place in the
// folders storage path for a folder of "foldername" (a plain name: not
// empty, ".", "..", nor holding "/" or NUL); 201.
int32_t postClientSuggestedFolderPath(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                                      std::string& content_type, std::string& body,
                                      VavoApiConnection* connection);
// GET /api/v2/debug/log: the in-memory log as a plain-text download, sent by
// the handler itself (kApiReplyHeld).
int32_t getDebugLog(uint64_t user_value, int32_t auth_state, BencodedDict& params, std::string& content_type,
                    std::string& body, VavoApiConnection* connection);
// GET /api/v2/debug/log.json: {"lines"}, the log lines no reader took yet.
int32_t getDebugLogJson(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                        std::string& content_type, std::string& body, VavoApiConnection* connection);

}  // namespace zuza
