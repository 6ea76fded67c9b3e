#pragma once
// The REST API's version 2 routes about user identities: the device's owner
// identity (read, made anew for a name, or cleared), the identities the
// my-devices folder's database knows, and the users of a certificate-managed
// folder with their access levels. Each handler follows the shared steps of
// api/api_v2.h.
//
// An identity entry is {"id": the id in Base32, "username"}; a folder user
// entry {"id", "access", "accessname", "name"}. Making an owner also makes
// (or joins) the my-devices folder; when that fails the owner is cleared
// again and the failure's code answers.
//
// Threads: the core message thread, with the core lock and the network lock
// held, as the route sets are dispatched.

#include <cstdint>
#include <string>

#include "api/api_router.h"
#include "codec/benc_dict.h"

namespace zuza {

class BaseTransfer;
class FolderUser;
// The name of an access level (a folder user's, or one an access request
// asks for): "invalid", "none", "read-only", "read-write", "owner"; "unknown"
// for any other number.
const char* AccessLevelName(int64_t level);
// The folder user entry of the user; "id" and "name" are empty for a user
// without an identity.
void WriteFolderUser(const FolderUser& user, BencodedDict& out);
// The users of a certificate-managed folder that has any, as a folder's
// activity record holds them: a "users" list of every user but the owner
// identity's own, whose access goes to "access" and "accessname" of `out`.
// Nothing for a folder shared by secret or without users.
void WriteFolderUsers(const BaseTransfer& folder, BencodedDict& out);

// GET /api/v2/folders/{fid}/users: {"users": [...]}, every user of the
// folder but the owner identity's own, in the folder's order; none for a
// folder shared by secret.
ApiRoute getFolderUsers;
// GET /api/v2/folders/{fid}/users/{uid}: the user of that Base32 id, the
// owner included.
ApiRoute getFolderUser;
// GET /api/v2/owner: the owner's identity entry; 404 without an owner.
ApiRoute getOwner;
// POST /api/v2/owner: "username" required. Empty clears the owner (200);
// any other makes a new identity of that name the owner and connects the
// my-devices folder (201, the new owner's entry).
ApiRoute postOwner;
// GET /api/v2/users: {"users": [...]}, the identity database's entries in
// its order; error 205 without the database.
ApiRoute getUsers;
// GET /api/v2/users/{uid}: the database's identity of that Base32 id, with
// "devicename" "device".
ApiRoute getUsersById;

}  // namespace zuza
