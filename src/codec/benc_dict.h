#pragma once
// BencodedDict: a dictionary from byte string keys to values
// (codec/benc_entity.h). A dictionary value owns one (BencEntity::AsDict hands
// it out); one may also stand alone and become a value when moved into one.
//
// Keys keep all their bytes and their length, but are ordered and found as C
// strings (bytewise, unsigned, up to the first NUL), so two keys that agree up
// to a NUL are the same key. Iteration, and so every writer's output, visits
// keys in that order.
//
// Storing under a key that is present keeps the value already there and
// discards the one offered; replacing takes Remove and then the store. Every
// store returns the value stored under the key after the call.
//
// A null C-string key is looked up as the empty key. Pointers to values, and
// to the dictionaries and lists they own, stay valid until their entry is
// removed. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "codec/benc_entity.h"

namespace zuza {

// Compares as strcmp does, for keys held with their length.
struct BencKeyLess {
  using is_transparent = void;
  static std::string_view CStringPart(std::string_view key) { return key.substr(0, key.find('\0')); }
  // CStringPart(a) < CStringPart(b) in one pass over the bytes the two share:
  // every lookup of a key compares several times, and keys are short.
  bool operator()(std::string_view a, std::string_view b) const {
    const size_t shorter = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < shorter; ++i) {
      const auto byte_a = static_cast<unsigned char>(a[i]);
      const auto byte_b = static_cast<unsigned char>(b[i]);
      if (byte_a != byte_b) return byte_a < byte_b;
      if (byte_a == 0) return false;
    }
    // One ended (or both did): the other is greater when it goes on past it.
    return b.size() > shorter && b[shorter] != '\0';
  }
};

using BencMap = std::map<std::string, BencEntity, BencKeyLess>;

class BencodedDict {
 public:
  using iterator = BencMap::iterator;
  using const_iterator = BencMap::const_iterator;

  // An empty dictionary.
  BencodedDict() = default;
  BencodedDict(const BencodedDict& other) = default;
  BencodedDict(BencodedDict&& other) noexcept = default;
  // The source may lie inside this dictionary's own tree: it is copied or taken
  // before the old entries go.
  BencodedDict& operator=(const BencodedDict& other) { return *this = BencodedDict(other); }
  BencodedDict& operator=(BencodedDict&& other) noexcept {
    auto taken = std::move(other.map_);
    map_ = std::move(taken);
    return *this;
  }

  // Releases every entry.
  void Clear() { map_.clear(); }
  size_t Size() const { return map_.size(); }
  // Entries in key order: first is the key with all its bytes, second the value.
  iterator begin() { return map_.begin(); }
  iterator end() { return map_.end(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }

  // Lookups.
  BencEntity* Find(const char* key);
  const BencEntity* Find(const char* key) const;
  BencEntity* Find(std::string_view key);
  const BencEntity* Find(std::string_view key) const;
  // Splits the path at every "." (keeping empty components) and follows the
  // dictionaries; the last component's value may be of any kind.
  const BencEntity* FindPath(const char* path) const;
  BencodedDict* GetDict(const char* key);
  const BencodedDict* GetDictConst(const char* key) const;
  BencodedList* GetList(const char* key);
  const BencodedList* GetListConst(const char* key) const;
  int32_t GetInt(const char* key, int32_t def = 0) const;
  int64_t GetInt64(const char* key, int64_t def = 0) const;
  bool GetBool(const char* key, bool def = false) const;
  // GetInt compared with 0; a bool (or any non-integer) value gives the default.
  bool GetIntFlag(const char* key, bool def = false) const;
  std::string GetString(const char* key, int encoding = 0, size_t* length_out = nullptr) const;
  // A string's bytes and full length (NUL bytes included); null when absent or
  // not a string.
  const char* GetStringPtr(const char* key, size_t* length_out = nullptr) const;
  // The bytes of a string of exactly n bytes (hashes, keys, identifiers), else null.
  const uint8_t* GetFixedBytes(const char* key, size_t n) const;
  ByteVector GetBytes(const char* key) const;

  // Stores. The caller's value is left none whether or not it was stored. A
  // C-string key (which must not be null) is stored up to its NUL; a
  // string_view key with all its bytes.
  BencEntity* Insert(const char* key, BencEntity&& value);
  BencEntity* Insert(std::string_view key, BencEntity&& value);
  // Stores the value under a key not present yet (taking it) and returns it;
  // null, the value untouched, when the key is there. Keys that come in
  // order, as a reader's do, are placed without a search.
  BencEntity* InsertNew(std::string_view key, BencEntity& value);
  BencEntity* SetInt(const char* key, int32_t value);
  BencEntity* SetInt64(const char* key, int64_t value);
  BencEntity* SetBool(const char* key, bool value);
  // length -1: up to the first NUL; null bytes or length 0 give "".
  BencEntity* SetString(const char* key, const void* bytes, ptrdiff_t length = -1);
  BencEntity* SetStringObj(const char* key, const std::string& value);
  // The text up to its first NUL, through ToUtf8StringFromC; a null text gives "".
  BencEntity* SetText(const char* key, const std::string& text);
  BencEntity* SetTextCStr(const char* key, const char* text);
  // An empty vector is reported and gives "".
  BencEntity* SetBytes(const char* key, const ByteVector& bytes);
  // A deep copy of a value, dictionary or list; a double is reported and
  // stored as none.
  BencEntity* SetCopy(const char* key, BencView value);
  // The dictionary (list) stored under the key, made empty when the key is
  // absent; null when the key holds a value of another kind.
  BencodedDict* AddDict(const char* key);
  BencodedList* AddList(const char* key);
  // The slot for a value that may be repeated: with repeat set and the key
  // present, the value becomes a list (holding the old value unless it was a
  // list already) and a new empty string is appended to it and returned.
  // Otherwise an empty string is inserted and the stored value returned.
  BencEntity* AddOrAppendString(const char* key, bool repeat);

  // A null key is reported and removes the empty key.
  void Remove(const char* key);

  bool Equals(BencView other) const { return BencView(*this).Equals(other); }
  ByteVector Encode() const;
  std::string ToJson() const { return BencView(*this).ToJson(); }

 private:
  friend class BencEntity;  // copies and releases trees with a heap stack

  BencMap map_;
};

}  // namespace zuza
