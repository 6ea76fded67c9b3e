#pragma once
// The REST API's replies: every handler answers one JSON object and an HTTP
// status. "status" is 0 for success, 1 while the daemon loads, 2 for a
// failure, which also carries "error" (a VAVO_ERROR code) and "message".
// The writers below only add keys to the reply (a key already set keeps its
// value, so the first "status" written is the one sent) and return the
// status; the handler writes the reply with WriteJsonReply and returns the
// status to the router.
//
// Also here: the check of a request's parameter names against the names its
// route accepts, and the lookups of a folder from a request parameter.
//
// Threads: the core message thread (the folder lookup under the core lock).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mydevices/vavo_master_folder.h"

namespace zuza {

class BaseTransfer;
class BencodedDict;

// body = the reply's JSON, content type = "application/json; charset=utf-8".
void WriteJsonReply(std::string& body, const BencodedDict& reply, std::string& content_type);

// 400, error 1: "invalid parameter '<name>' submitted".
int32_t ReplyInvalidParameter(std::string_view name, BencodedDict& reply);
// 400, error 7: "command requires '<name>' parameter".
int32_t ReplyMissingParameter(std::string_view name, BencodedDict& reply);
// 400, error 7: "command requires at least one of the following parameters:  "
// and the names in single quotes, separated by ", ".
int32_t ReplyMissingParameters(std::span<const std::string_view> names, BencodedDict& reply);
// 400, error 8: "invalid value submitted for '<name>' parameter".
int32_t ReplyInvalidValue(std::string_view name, BencodedDict& reply);
// 400, error 10: "'<kind>' with '<value>' already exists".
int32_t ReplyAlreadyExists(std::string_view kind, std::string_view value, BencodedDict& reply);
// 404, error 9: "object with id '<id>' not found.".
int32_t ReplyObjectNotFound(std::string_view id, BencodedDict& reply);
// 404, error 9: "Can't find <kind> with <key name> '<value>'".
int32_t ReplyNotFound(std::string_view key_name, std::string_view kind, std::string_view value,
                      BencodedDict& reply);

// 0 when every parameter name is one of the allowed ones or "##PATH",
// "##METHOD" and "token"; otherwise ReplyInvalidParameter for the first
// other name in bytewise order, and its status.
int32_t ValidateParameters(std::span<const std::string_view> allowed, const BencodedDict& params,
                           BencodedDict& reply);

// The folder the parameter under key names: its folder id (decimal, "0x"
// hexadecimal or octal), else its share id in hexadecimal digits. An empty
// key looks up the folder id handed in (0: none). On success the folder id
// is stored, and with index the folder's list index for an id lookup. Core
// lock.
BaseTransfer* FindApiFolderFromParam(const BencodedDict& params, std::string_view key, size_t* index,
                                     uint64_t& folder_id);
// The my-devices folder's record of the folder whose id the parameter under
// key gives as a number (as above; anything else names none), which is then
// stored; with an empty key, of the folder id handed in (0: none). None while
// there is no my-devices folder, or for a record marked removed. Core lock.
const VavoMasterFolder::FolderInfo* FindApiFolderInfoFromParam(const BencodedDict& params,
                                                               std::string_view key, uint64_t& folder_id);

}  // namespace zuza
