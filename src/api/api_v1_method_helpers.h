#pragma once
// What the API version 1 handlers share when they read their parameters and
// write their answers (vavo_api.h has the conventions): flags and numbers
// read from text, the presence test of a folder selection, the folder or
// transfer job a method accepts, and the JSON answer moved into the reply.
//
// Threads: the core message thread, under the core lock, as the handlers.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/vavo_error.h"

namespace zuza {

class BaseTransfer;
class BencodedDict;
class BencodedList;

// A flag: a text read as a base-10 number that counts when not 0. Any other
// kind of value (a repeated key arrives as a list) does not count.
bool MethodFlag(const BencodedDict& params, const char* key);
// A number read as a flag is: absent when the key is; 0 for a value that is
// not text; else the text's base-10 number (trailing text ignored), held
// within 32 bits.
std::optional<int32_t> MethodNumber(const BencodedDict& params, const char* key);

// "id" or "secret" is present, with a value of any kind.
bool HasIdOrSecret(const BencodedDict& params);
// A folder by id or secret, else a transfer job by id.
BaseTransfer* FindFolderOrJob(const BencodedDict& params);

// The answer as JSON; the handler's result 0.
int32_t ReplyJson(const BencodedDict& answer, std::string& reply);
int32_t ReplyJson(const BencodedList& answer, std::string& reply);
// {"error": code}: an operation's own outcome inside a successful answer.
int32_t ReplyErrorMember(VAVO_ERROR code, std::string& reply);
int32_t ReplyErrorMember(int64_t code, std::string& reply);

}  // namespace zuza
