#pragma once
// What API version 1's method handlers share beyond the selections in
// vavo_api.h: reading their parameters, writing an answer into the reply,
// and the checks of paths that a request hands on to the files.
//
// Threads: any; the handlers call them on the core message thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/vavo_error.h"

namespace zuza {

class BencodedDict;

// A parameter as a number in C syntax; 0 when it is absent, not text, holds
// a NUL (which would end the number early) or does not read. Ids are
// unsigned: the negative form of a large one names it too.
uint64_t ReadUInt64TextParam(const BencodedDict& params, const char* key);
// A text parameter's bytes, NULs included; empty when it is absent or not
// text. Valid while params is unchanged.
std::string_view ParamBytes(const BencodedDict& params, const char* key);

// The answer as JSON in reply; result 0.
int32_t ReplyJson(const BencodedDict& answer, std::string& reply);
// {"error": code}; result 0.
int32_t ReplyErrorMember(VAVO_ERROR code, std::string& reply);
// {"error": 0} when done, else {"error": 1}; result 0.
int32_t ReplyDone(bool done, std::string& reply);

// Every component of a path inside a folder's tree names an entry: none is
// empty, "." or "..", and none holds a NUL.
bool IsPlainTreePath(std::string_view path);
// A disk path that climbs out of where it is joined: a ".." component, or a
// NUL that would cut it short.
bool LeavesItsDirectory(std::string_view path);

}  // namespace zuza
