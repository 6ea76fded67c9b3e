#pragma once
// Single values of each kind (codec/benc_entity.h), for tables of test cases.

#include <cstdint>

#include "base/bytevector.h"
#include "codec/benc_entity.h"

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

}  // namespace zuza
