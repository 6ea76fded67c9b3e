#pragma once
// The parameters a REST request's JSON body gives: the members of its
// top-level object. Another top-level value gives none; a body that does not
// parse, or that nests containers more than kMaxApiJsonDepth deep, gives none
// and logs one line with the method, the path without its query and the
// body with its string values masked. Any thread.

#include <cstdint>
#include <span>
#include <string_view>

#include "codec/benc_dict.h"

namespace zuza {

inline constexpr int kMaxApiJsonDepth = 32;

BencodedDict ParseApiJsonBody(std::span<const uint8_t> body, uint64_t method, std::string_view path);

}  // namespace zuza
