#pragma once
// The agent's tests read messages as the console does: JSON text parsed
// into a dictionary.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/json_reader.h"

namespace zuza {

// Empty, and a failure of the test, when the text is no JSON object.
inline BencodedDict Json(const std::string& text) {
  std::optional<BencEntity> parsed = ParseJsonValue(text, 32);
  EXPECT_TRUE(parsed && parsed->AsDict()) << text;
  return parsed && parsed->AsDict() ? *parsed->AsDict() : BencodedDict();
}

}  // namespace zuza
