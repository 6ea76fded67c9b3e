#pragma once
// Readers of one request parameter for the REST handlers (versions 2 and 3):
// each looks the key up and converts its value, from a typed value or from
// text. Any thread; the dictionary is only read.

#include <cstdint>
#include <string>
#include <string_view>

namespace zuza {

class BencodedDict;

// The numbers are the handlers' result codes.
enum class ApiParamRead : int32_t {
  kOk = 0,          // the value is in the output
  kAbsent = 1,      // no such key
  kWrongType = 2,   // a value of a kind the reader does not take (a list)
  kUnparsable = 3,  // a text that does not convert
};

// An integer or boolean (non-zero is true), or the text "true"/"1" or
// "false"/"0" in any case.
ApiParamRead ReadBoolParam(std::string_view key, const BencodedDict& params, bool& out);
// Text only, byte for byte.
ApiParamRead ReadStringParam(std::string_view key, const BencodedDict& params, std::string& out);
// An integer, or a whole text in C syntax ("0x" hexadecimal, leading "0"
// octal) within range.
ApiParamRead ReadInt64Param(std::string_view key, const BencodedDict& params, int64_t& out);
ApiParamRead ReadUInt64Param(std::string_view key, const BencodedDict& params, uint64_t& out);

}  // namespace zuza
