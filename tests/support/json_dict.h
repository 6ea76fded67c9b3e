#pragma once
// The dictionary of a JSON object text, as the console and the agent write
// messages; empty (with a failure) for any other text.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/json_reader.h"

namespace zuza {

inline BencodedDict JsonDict(const std::string& text) {
  std::optional<BencEntity> parsed = ParseJsonValue(text, 32);
  EXPECT_TRUE(parsed && parsed->AsDict()) << text;
  return parsed && parsed->AsDict() ? *parsed->AsDict() : BencodedDict();
}

}  // namespace zuza
