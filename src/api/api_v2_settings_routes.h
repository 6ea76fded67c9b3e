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

#include <cstdint>
#include <string>

#include "codec/benc_dict.h"

namespace zuza {

class VavoApiConnection;

// GET /api/v2/client/settings.
int32_t getClientSettings(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                          std::string& content_type, std::string& body, VavoApiConnection* connection);
// PUT, PATCH /api/v2/client/settings: every parameter but "autostart"
// (accepted, never read) is required with PUT; the reply is the settings
// read back.
int32_t updateClientSettings(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                             std::string& content_type, std::string& body, VavoApiConnection* connection);
// GET /api/v2/client/settings/proxy.
int32_t getClientSettingsProxy(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                               std::string& content_type, std::string& body, VavoApiConnection* connection);
// PUT, PATCH /api/v2/client/settings/proxy: all seven parameters required
// with PUT; the reply is the proxy read back.
int32_t updateClientSettingsProxy(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                                  std::string& content_type, std::string& body,
                                  VavoApiConnection* connection);
// GET /api/v2/client/settings/advanced[/{pname}]: {name: {"value",
// "default_value"}} of the descriptor settings (only the one {pname} names,
// when given) and of every typed one; numbers as text.
int32_t getClientSettingsAdvanced(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                                  std::string& content_type, std::string& body,
                                  VavoApiConnection* connection);
// PATCH /api/v2/client/settings/advanced: "data" holds each changed
// setting's value read back, numbers as numbers.
int32_t updateClientSettingsAdvanced(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                                     std::string& content_type, std::string& body,
                                     VavoApiConnection* connection);

}  // namespace zuza
