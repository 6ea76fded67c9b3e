#pragma once
// The value of a JSON answer, for tests that look at its members.

#include <cstddef>
#include <memory>
#include <string_view>

#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"

namespace zuza::api_test {

// The text's one top-level value; none when it is no JSON.
inline BencEntity ParseJsonReply(std::string_view json) {
  const std::unique_ptr<BencJson> parsed = BencJson::FromText(json.data(), static_cast<ptrdiff_t>(json.size()));
  if (!parsed || parsed->Root().Size() != 1) return {};
  return BencEntity(*parsed->Root().At(0));
}

}  // namespace zuza::api_test
