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

#include <cstdint>
#include <string>

#include "codec/benc_dict.h"

namespace zuza {

class VavoApiConnection;

// POST /api/v2/secret: {"secret", "rosecret", "encryptsecret"} of "secret",
// or of a new secret of "type" (0 read-write, 1 one encryption peers may
// store).
int32_t postSecret(uint64_t user_value, int32_t auth_state, BencodedDict& params, std::string& content_type,
                   std::string& body, VavoApiConnection* connection);
// POST /api/v2/link/parse: what the "link" offers.
int32_t getLinkParse(uint64_t user_value, int32_t auth_state, BencodedDict& params, std::string& content_type,
                     std::string& body, VavoApiConnection* connection);
// POST /api/v2/folders/{fid}/link: {"link"}, a new share link of the folder
// ("timelimit" required; "linktype", "permissions", "clicklimit",
// "askapproval", "type"); 201.
int32_t postFolderLink(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                       std::string& content_type, std::string& body, VavoApiConnection* connection);
// GET /api/v2/accessrequests: {"requests": [...]}, every request not
// answered yet, in the order they came.
int32_t getAccessrequests(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                          std::string& content_type, std::string& body, VavoApiConnection* connection);
// GET /api/v2/folders/{fid}/accessrequests: the same for one folder, without
// "pending".
int32_t getFolderAccessrequests(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                                std::string& content_type, std::string& body, VavoApiConnection* connection);
// PATCH /api/v2/folders/{fid}/accessrequests/{ufp}: answers the folder's
// request of the identity whose Base32 id is {ufp} with "status" (0 to 4;
// above 1 approves); a request that is not there changes nothing.
int32_t patchFolderAccessrequest(uint64_t user_value, int32_t auth_state, BencodedDict& params,
                                 std::string& content_type, std::string& body, VavoApiConnection* connection);

}  // namespace zuza
