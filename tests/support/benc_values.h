#pragma once
// Single values of each kind (codec/benc_entity.h), for tables of test cases, and
// a bencoded dictionary read back.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"

namespace zuza {

inline BencEntity IntValue(int32_t v) {
  BencEntity e;
  e.SetInt(v);
  return e;
}

inline BencEntity Int64Value(int64_t v) {
  BencEntity e;
  e.SetInt64(v);
  return e;
}

inline BencEntity BoolValue(bool v) {
  BencEntity e;
  e.SetBool(v);
  return e;
}

inline BencEntity NullValue() {
  BencEntity e;
  e.SetNull();
  return e;
}

inline BencEntity StringValue(const char* v) {
  return BencEntity::MakeString(v);
}

inline BencEntity BytesValue(const ByteVector& v) {
  return BencEntity::MakeBytes(v);
}

// The dictionary bencoded in text; an empty one, and a test failure, when
// text holds none.
inline BencodedDict DecodeDict(const std::string& text) {
  BencEntity entity;
  const ByteVector bytes(text.data(), text.size());
  EXPECT_NE(ParseBencodedRange(bytes, &entity), nullptr) << text;
  return entity.AsDict() ? *entity.AsDict() : BencodedDict();
}

}  // namespace zuza
