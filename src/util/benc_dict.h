#pragma once
// BencodedDict: a value (util/benc_entity.h) seen as a dictionary from byte
// string keys to values. Keys keep all their bytes and their length, but are
// ordered and found as C strings (bytewise, unsigned, up to the first NUL), so
// two keys that agree up to a NUL are the same key. Iteration, and so every
// writer's output, visits keys in that order.
//
// Storing under a key that is present keeps the value already there and
// discards the one offered; replacing takes Remove and then the store. Every
// store returns the value stored under the key after the call.
//
// Every operation checks that the value is a dictionary and reports it when it
// isn't: lookups then answer as if the key were absent, stores give null and
// take nothing. A null C-string key is looked up as the empty key. Pointers to
// values stay valid until their entry is removed. One thread at a time.

#include <map>
#include <string>
#include <string_view>

#include "util/benc_entity.h"

// Compares as strcmp does, for keys held with their length.
struct BencKeyLess {
  using is_transparent = void;
  static std::string_view CStringPart(std::string_view key) { return key.substr(0, key.find('\0')); }
  bool operator()(std::string_view a, std::string_view b) const { return CStringPart(a) < CStringPart(b); }
};

struct BencMap : std::map<std::string, BencEntity, BencKeyLess> {};

class BencodedDict : public BencEntity {
 public:
  using iterator = BencMap::iterator;
  using const_iterator = BencMap::const_iterator;

  // An empty dictionary.
  BencodedDict() { MakeEmpty(); }
  BencodedDict(const BencodedDict& other) = default;
  BencodedDict(BencodedDict&& other) noexcept = default;
  BencodedDict& operator=(const BencodedDict& other) = default;
  BencodedDict& operator=(BencodedDict&& other) noexcept = default;

  // Releases whatever the value held and makes it an empty dictionary.
  void MakeEmpty();
  // Releases every entry; the value stays an empty dictionary.
  void Clear();
  size_t Size() const;
  // Entries in key order: first is the key with all its bytes, second the value.
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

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
  // malloc'd copy up to the first NUL, freed by the caller; null when absent or
  // not a string.
  char* GetStringDup(const char* key) const;

  // Stores. The caller's value is left none whether or not it was stored. A
  // C-string key (which must not be null) is stored up to its NUL; a
  // string_view key with all its bytes.
  BencEntity* Insert(const char* key, BencEntity&& value);
  BencEntity* Insert(std::string_view key, BencEntity&& value);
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
  BencEntity* SetCopy(const char* key, const BencEntity& value);
  // The existing value when the key is present, whatever its kind.
  BencodedDict* AddDict(const char* key);
  BencodedList* AddList(const char* key);
  // The slot for a value that may be repeated: with repeat set and the key
  // present, the value becomes a list (holding the old value unless it was a
  // list already) and a new empty string is appended to it and returned.
  // Otherwise an empty string is inserted and the stored value returned.
  BencEntity* AddOrAppendString(const char* key, bool repeat);

  // A null key is reported and removes the empty key.
  void Remove(const char* key);

  // The bencoding (util/bencoding.h); a value that isn't a dictionary is
  // reported and written all the same.
  uint8_t* EncodeAlloc(size_t* length_out) const;
  ByteVector Encode() const;
  // The list or dictionary bencoded at the start of the bytes (any bytes after
  // it are ignored), or none when they don't parse. An empty vector is
  // reported and gives none.
  static BencodedDict ParseFrom(const ByteVector& bytes);

 private:
  bool CheckDict() const;
};
