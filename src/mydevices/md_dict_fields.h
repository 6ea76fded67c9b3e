#pragma once
// How the my-devices records read and write their dictionary fields.
// Writing replaces the value a key already holds (a dictionary keeps the
// first value stored under a key, so each write removes it first); reading
// takes an integer of either width and gives the default for a missing or
// mistyped value.

#include <cstdint>
#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"

namespace zuza {

inline void PutMdInt(BencodedDict& dict, const char* key, int32_t value) {
  dict.Remove(key);
  dict.SetInt(key, value);
}

inline void PutMdInt64(BencodedDict& dict, const char* key, int64_t value) {
  dict.Remove(key);
  dict.SetInt64(key, value);
}

inline void PutMdText(BencodedDict& dict, const char* key, const std::string& text) {
  dict.Remove(key);
  dict.SetText(key, text);
}

// A new empty dictionary under the key, in place of whatever was there.
inline BencodedDict& PutMdDict(BencodedDict& dict, const char* key) {
  dict.Remove(key);
  return *dict.AddDict(key);
}

// An integer of either width that is not 0; false for a missing or
// mistyped value.
inline bool ReadMdFlag(const BencodedDict& dict, const char* key) {
  return dict.GetInt64(key, 0) != 0;
}

}  // namespace zuza
