#pragma once
// What API version 1's method handlers share beyond the selections in
// vavo_api.h (which has the conventions): flags and numbers read from text,
// the presence test of a folder selection, the folder or transfer job a
// method accepts, the answer moved into the reply, and the checks of paths
// that a request hands on to the files, and the settings named among a
// request's parameters applied to a store.
//
// Threads: the core message thread, under the core lock, as the handlers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vavo_error.h"

namespace zuza {

class BaseTransfer;
class BencodedDict;
class BencodedList;
class TransferSettings;

// A flag: a text read as a base-10 number that counts when not 0. Any other
// kind of value (a repeated key arrives as a list) does not count.
bool MethodFlag(const BencodedDict& params, const char* key);
// A number read as a flag is: absent when the key is; 0 for a value that is
// not text; else the text's base-10 number (trailing text ignored), held
// within 32 bits.
std::optional<int32_t> MethodNumber(const BencodedDict& params, const char* key);
// A parameter as a number in C syntax; 0 when it is absent, not text, holds
// a NUL (which would end the number early) or does not read. Ids are
// unsigned: the negative form of a large one names it too.
uint64_t ReadUInt64TextParam(const BencodedDict& params, const char* key);
// A text parameter's bytes, NULs included; empty when it is absent or not
// text. Valid while params is unchanged.
std::string_view ParamBytes(const BencodedDict& params, const char* key);

// "id" or "secret" is present, with a value of any kind.
bool HasIdOrSecret(const BencodedDict& params);
// A folder by id or secret, else a transfer job by id.
BaseTransfer* FindFolderOrJob(const BencodedDict& params);

// The answer as JSON in reply; the handler's result 0.
int32_t ReplyJson(const BencodedDict& answer, std::string& reply);
int32_t ReplyJson(const BencodedList& answer, std::string& reply);
// {"error": code}: an operation's own outcome inside a successful answer.
int32_t ReplyErrorMember(VAVO_ERROR code, std::string& reply);
int32_t ReplyErrorMember(int64_t code, std::string& reply);
// {"error": 0} when done, else {"error": 1}; result 0.
int32_t ReplyDone(bool done, std::string& reply);

// Every component of a path inside a folder's tree names an entry: none is
// empty, "." or "..", and none holds a NUL.
bool IsPlainTreePath(std::string_view path);
// A disk path that climbs out of where it is joined: a ".." component, or a
// NUL that would cut it short.
bool LeavesItsDirectory(std::string_view path);

// The store's own values of the settings named among the parameters, in id
// order, each from its parameter's text; a value the setting cannot take (a
// text it does not read, a read-only value, a parameter that is not text) is
// logged and skipped.
void ApplySettingsByName(TransferSettings& settings, const BencodedDict& params);

}  // namespace zuza
