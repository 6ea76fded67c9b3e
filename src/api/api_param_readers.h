#pragma once
// Typed readers of REST request parameters. A parameter arrives as text
// (query, form) or as a JSON value (body); each reader takes both forms and
// says which way the reading went, so a handler can tell "not given" from
// "given but unusable". Any thread.

#include <cstdint>
#include <string_view>

namespace zuza {

class BencodedDict;

enum class ApiParamRead {
  kRead = 0,       // the value is stored in the output
  kAbsent = 1,     // no such key
  kWrongType = 2,  // a value of a type the reader does not take (a list, a dictionary)
  kBadText = 3,    // a text that does not parse
};

// An integer or boolean (true when non-zero), or the text "true", "1",
// "false" or "0" in any case.
ApiParamRead ReadBoolParam(std::string_view key, const BencodedDict& params, bool& out);
// An integer, or a whole text in C integer syntax (decimal, "0x" hexadecimal,
// leading "0" octal) within the signed 64-bit range.
ApiParamRead ReadInt64Param(std::string_view key, const BencodedDict& params, int64_t& out);

}  // namespace zuza
