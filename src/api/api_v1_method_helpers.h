#pragma once
// What API version 1's handlers share to read their parameters and write
// their answers. Core message thread, under the core lock, as the handlers
// run.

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

// The answer's JSON as the reply; result 0.
int32_t ReplyJson(const BencodedDict& answer, std::string& reply);
// {"error": code}; result 0.
int32_t ReplyErrorMember(VAVO_ERROR code, std::string& reply);

}  // namespace zuza
