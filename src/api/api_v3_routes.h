#pragma once
// The client API (version 3): the API token and the five routes under
// "/api/v3/" that hand out the token and read and change the daemon's
// pause state and its agent tags.
//
// The token is made once per process (EnsureApiToken, at start-up before
// the routes are served) and never stored; the connection's gate checks
// every version 3 request but the token's own against it (CheckApiToken,
// network thread). The API pauses and stops transfers under its own source
// (SuspendState::Source::kApiTimer), so lifting it leaves the other
// sources' pause alone.
//
// Threads: EnsureApiToken and CheckApiToken any thread; the route set is
// made and destroyed under the network lock; the handlers run on the core
// message thread with the core lock and the network lock held.

#include <string>
#include <string_view>

#include "api/api_router.h"

namespace zuza {

// Makes the API token (26 Base32 characters of 16 random bytes) unless it
// exists. Stops the process when no random bytes can be had.
void EnsureApiToken();
// The API token; empty before EnsureApiToken.
std::string_view GetApiToken();
// Whether the text is the API token, compared in constant time; false while
// there is none.
bool CheckApiToken(std::string_view text);

// Builds and registers the version 3 route set, or removes it. Network lock.
void InitApiV3Routes();
void DestroyApiV3Routes();

// GET /api/v3/token: {"token": the API token}.
ApiRoute ApiV3GetToken;
// GET /api/v3/client: {"paused": any stop source, "resume_timer": the API
// stop's remaining seconds while above 0}.
ApiRoute ApiV3GetClient;
// PATCH /api/v3/client: "paused" true pauses and stops under the API's
// source with "resume_timer" seconds (0: none; unreadable or outside 32 bits
// reads as 0), false lifts that source; without a readable "paused"
// nothing changes. 200 with no body.
ApiRoute ApiV3PatchClient;
// GET /api/v3/tags: {"tags": [{"name", "value"}, ...]} in name order.
ApiRoute ApiV3GetTags;
// PATCH /api/v3/tags: replaces the agent tags with the list "tags"; a
// missing list or one bad element gives 400 with no body and keeps the tags.
ApiRoute ApiV3PatchTags;

}  // namespace zuza
