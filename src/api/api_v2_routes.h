#pragma once
// The REST API's version 2 route group: the rows under "/api/v2/" in the
// order the router must try them (a literal segment before the placeholder
// beside it, so "/api/v2/folders/activity" is never read as a folder id),
// each bound to its handler. The group is registered at start-up and
// removed at shutdown; while it holds no row no path is a version 2 path
// and the API connection serves "/api/v2" requests as version 1.
//
// Threads: InitApiV2Routes and DestroyApiV2Routes under the network lock.

namespace zuza {

// Builds and registers the group; false when it holds no row (nothing is
// registered then).
bool InitApiV2Routes();
// Removes and frees the group when one is registered.
void DestroyApiV2Routes();

}  // namespace zuza
