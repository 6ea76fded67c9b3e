#pragma once
// The REST API's version 2 routes of the folder-sharing tools: a new folder
// secret or the forms of a given one, a share link of a folder, the reading
// of a link someone sent, and the access requests other users made through
// links that ask for approval, listed and answered. Each handler follows the
// shared steps of api/api_v2.h; the access request record is
// VavoDevApiV2::FillAccessRequest's, which the event stream carries too.
//
// Threads: the core message thread, with the core lock and the network lock
// held, as the route sets are dispatched.

#include "api/api_router.h"

namespace zuza {

// POST /api/v2/secret: {"secret", "rosecret", "encryptsecret"} of "secret",
// or of a new secret of "type" (0 read-write, 1 one encryption peers may
// store).
ApiRoute postSecret;
// POST /api/v2/link/parse: what the "link" offers.
ApiRoute getLinkParse;
// POST /api/v2/folders/{fid}/link: {"link"}, a new share link of the folder
// ("timelimit" required; "linktype", "permissions", "clicklimit",
// "askapproval", "type"); 201.
ApiRoute postFolderLink;
// GET /api/v2/accessrequests: {"requests": [...]}, every request not
// answered yet, in the order they came.
ApiRoute getAccessrequests;
// GET /api/v2/folders/{fid}/accessrequests: the same for one folder, without
// "pending".
ApiRoute getFolderAccessrequests;
// PATCH /api/v2/folders/{fid}/accessrequests/{ufp}: answers the folder's
// request of the identity whose Base32 id is {ufp} with "status" (0 to 4;
// above 1 approves); a request that is not there changes nothing.
ApiRoute patchFolderAccessrequest;

}  // namespace zuza
