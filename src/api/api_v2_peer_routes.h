#pragma once
// The REST API's version 2 routes about the other devices of a folder: its
// peers with their records (VavoDevApiV2::FillPeer) and the files queued
// between this device and one of them, the folder's known hosts (addresses
// its discovery always tries; an entry's id is its place in the list, so a
// removal moves the ids after it), and the files the folder cannot sync
// because they are locked or unreadable. Each handler follows the shared
// steps of api/api_v2.h and finds the folder by {fid} among this device's
// folders only.
//
// The peer counts and the queue walk the folder's whole tree under the core
// lock; a peer with nothing to exchange is not walked for.
//
// Threads: the core message thread, with the core lock and the network lock
// held, as the route sets are dispatched.

#include "api/api_router.h"

namespace zuza {

class BaseTransfer;
class BencodedList;
// The records of the folder's peers that have an address, current or last,
// in the folder's peer order.
void FillListedPeers(const BaseTransfer& folder, BencodedList& out);

// GET /api/v2/folders/{fid}/knownhosts: {"hosts": [{"id", "host", "port"}]}.
ApiRoute getFolderKnownhosts;
// POST /api/v2/folders/{fid}/knownhosts: "host" and "port", both required;
// the new entry, 201. The same host text and port twice is error 10.
ApiRoute postFolderKnownhosts;
// DELETE /api/v2/folders/{fid}/knownhosts: empties the list; 204.
ApiRoute deleteFolderKnownhosts;
// DELETE /api/v2/folders/{fid}/knownhosts/{hid}: removes the entry at that
// place; 204, or 404 for an id that is no number or no place in the list.
ApiRoute deleteFolderKnownhost;
// GET /api/v2/folders/{fid}/peers: {"peers": [...]}, FillListedPeers.
ApiRoute getFolderPeers;
// GET /api/v2/folders/{fid}/peers/{pid}: the record of the peer with that id
// (hexadecimal or Base32), whether or not it has an address.
ApiRoute getFolderPeer;
// GET /api/v2/folders/{fid}/peers/{pid}/queue: {"files": [{"file", "size",
// "action"}], "totalfiles"}, the files still to fetch that the peer and
// this device exchange, the first "max" of them listed (all for 0, none
// for a negative "max"), all counted.
ApiRoute getFolderPeerQueue;
// GET /api/v2/folders/{fid}/lockedfiles: {"count", "locked_files"}, the
// count of locked entries and the paths of the first "limit" (default 50)
// entries with a file-system error.
ApiRoute getFolderLockedfiles;

}  // namespace zuza
