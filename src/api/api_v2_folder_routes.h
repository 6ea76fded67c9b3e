#pragma once
// The REST API's version 2 routes of the synchronised folders: the list of
// folders and of their activity, one folder and its activity, a new folder
// from a path, a secret or a link, a folder's settings, sync level and
// location, and its removal. Each handler follows the shared steps of
// api/api_v2.h and answers with the records of VavoDevApiV2::FillFolder,
// FillFolderActivity and FillDisconnectedFolder. A folder is named by {fid}:
// its id, else its share id in hexadecimal digits.
//
// With the owner's my-devices folder, the owner's folders that are not on
// this device are named by their listed id too: "disconnectedfolders" lists
// them, one is answered with its disconnected folder record, made here by a
// PATCH "synclevel" 1 or 2 and removed from every device by DELETE. Without
// that folder the list is empty, and a folder taken off this device (PATCH
// "synclevel" 0) has no list entry to answer with (error 2 "invalid
// request", the folder gone).
//
// Threads: the core message thread, with the core lock and the network lock
// held, as the route sets are dispatched.

#include "api/api_router.h"

namespace zuza {

// GET /api/v2/folders: {"folders": [folder record ...], "disconnectedfolders":
// [...]}; folders waiting for their removal and service folders are left out.
ApiRoute GetFolders;
// POST /api/v2/folders: "path", "secret" (a secret, or a link beginning
// "http", "zorvex" or "vandric://"), "force", "selectivesync"; one of the
// first two needed. 201 with the new folder's record; a refusal is its
// error code, 400, and for a path that is a folder already its record too.
ApiRoute postFolders;
// GET /api/v2/folders/activity: the activity records, "disconnectedfolders"
// and the client's "speed" {"upspeed", "downspeed"}.
ApiRoute GetFoldersActivity;
// GET /api/v2/folders/{fid}: the folder's record, or the disconnected
// folder record of a listed folder not here.
ApiRoute getFolder;
// DELETE /api/v2/folders/{fid}: removes the folder from all devices, with
// "deletedirectory" its directory too ("force" passes a deletion that
// failed); a listed folder not here leaves the owner's list, its files
// untouched. 204.
ApiRoute deleteFolder;
// PATCH /api/v2/folders/{fid}: "synclevel" (0 takes the folder off this
// device, 1 selective, 2 full sync), the switches "deletetotrash", "relay",
// "searchlan", "usehosts", "usetracker", "overwrite", "stopped", "paused",
// "clearfoldercontents", a new "path"; "searchdht" is read and does
// nothing, a wrong-typed "overwrite" is ignored. The folder's record; after
// level 0, or for a listed folder not here without a level above 0, its
// disconnected folder record. Level 1 or 2 makes a listed folder here (at
// "path", else under the folders storage path by its name; "force" for a
// directory that holds files) and then applies the other changes.
ApiRoute updateFolder;
// GET /api/v2/folders/{fid}/activity: the folder's activity record.
ApiRoute getFolderActivity;

}  // namespace zuza
