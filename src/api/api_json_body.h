#pragma once
// The parameters a REST request's JSON body gives: the members of its
// top-level object. Another top-level value gives none; a body that does not
// parse, or that nests containers more than kMaxApiJsonDepth deep, gives none
// and logs one line with the method, the path without its query and the
// body with its string values masked. Any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"

namespace zuza {

inline constexpr int kMaxApiJsonDepth = 32;
// The log category of the API's lines.
inline constexpr uint32_t kLogHttpApi = 0x400;

BencodedDict ParseApiJsonBody(std::span<const uint8_t> body, uint64_t method, std::string_view path);

// The top-level value of a JSON text the API was given; none when the text
// does not parse whole (one cut off included) or nests containers more than
// kMaxApiJsonDepth deep. Logs nothing.
std::optional<BencEntity> ParseApiJsonValue(std::string_view text);

}  // namespace zuza
