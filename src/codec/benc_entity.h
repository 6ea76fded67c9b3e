#pragma once
// BencEntity: the daemon's universal value. Settings and their files, state
// files, peer, tracker and relay messages and API requests and replies are all
// trees of these values. A value is a 64-bit payload word and a type code.
//
// Errors, for the values and for every reader, writer and encoder beside them
// in codec/ (bencoding, JSON, base64, gzip, URL and number text):
// - Bad input (bytes from files, peers, users) is never an assertion. A reader
//   answers false, null, std::nullopt or an empty result and leaves its target
//   none; it logs nothing, and the caller decides what to say.
// - Misuse by the calling code is a programmer error: an operation on a value
//   of the wrong kind, an index past the end of a list, a null key, copying a
//   double, giving a writer a kind its form cannot hold. It is reported with
//   LogAssertFailed and the call goes on with a neutral result: the default,
//   null, nothing stored or nothing written.
// - Results are owned (std::string, ByteVector, values); nothing handed out
//   needs freeing. Pointers into a tree stay valid as their class says.
//
// Ownership is exclusive and deep: a value owns its string, dictionary
// (codec/benc_dict.h) or list (codec/benc_list.h) and everything below it.
// Copies are deep; moves hand a whole tree over in constant time and leave the
// source none. Releasing, copying and comparing walk the tree with an explicit
// heap stack, so a tree of any depth (deeply nested input from a peer) can be
// released, copied and compared without using the call stack. No locking: a
// tree is used by one thread at a time.
//
// A dictionary or list value owns a BencodedDict or BencodedList object, which
// AsDict and AsList hand out; the same classes also stand alone, and become a
// value when moved into one. BencView reads any of the three alike.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zuza {

class ByteVector;
class BencodedDict;
class BencodedList;
class BencView;

// The codes are fixed: code all over the daemon compares them directly.
enum BencType : uint32_t {
  kBencNone = 0,  // fresh, reset or moved-from
  kBencInt = 1,   // 32-bit, kept sign-extended in the 64-bit word
  kBencInt64 = 2,
  kBencString = 3,  // any bytes, NUL bytes included, with a length
  kBencList = 4,
  kBencDict = 5,
  kBencNull = 253,    // no reader produces it; JSON writes it as null
  kBencBool = 254,    // 0 or 1
  kBencDouble = 255,  // never stored by a reader; never copied
};

class BencEntity {
 public:
  BencEntity() = default;
  // A double source gives a double 0 (reported): doubles are never copied.
  BencEntity(const BencEntity& other);
  BencEntity(BencEntity&& other) noexcept;
  // A dictionary or list value taking the container over in constant time;
  // the container is left empty.
  BencEntity(BencodedDict&& dict);
  BencEntity(BencodedList&& list);
  // Deep copy; the source may lie inside this value's own tree. A double
  // source is reported and leaves this value as it was.
  BencEntity& operator=(const BencEntity& other);
  // Takes the source's payload and leaves it none; the source may lie inside
  // this value's own tree. A move onto itself changes nothing.
  BencEntity& operator=(BencEntity&& other) noexcept;
  ~BencEntity() {
    if (type_ != kBencNone) Reset();
  }

  // Releases the payload; the value becomes none.
  void Reset();
  // Deep and by exact type: an int 5 and an int64 5 differ. Doubles never equal.
  bool Equals(BencView other) const;

  BencType type() const { return type_; }
  bool IsDict() const { return type_ == kBencDict; }
  bool IsList() const { return type_ == kBencList; }
  bool IsString() const { return type_ == kBencString; }
  // The dictionary or list this value owns; null for any other kind. The
  // container stays where it is until the value is changed or released, even
  // when the value itself is moved.
  BencodedDict* AsDict() { return type_ == kBencDict ? payload_.dict : nullptr; }
  const BencodedDict* AsDict() const { return type_ == kBencDict ? payload_.dict : nullptr; }
  BencodedList* AsList() { return type_ == kBencList ? payload_.list : nullptr; }
  const BencodedList* AsList() const { return type_ == kBencList ? payload_.list : nullptr; }

  // int or int64: the low 32 bits; anything else: the default.
  int32_t GetInt(int32_t def = 0) const;
  int64_t GetInt64(int64_t def = 0) const;
  // int, int64 or bool: the word is non-zero; anything else: the default.
  bool GetBool(bool def = false) const;
  // A string cut at its first NUL, through DecodeEncodedString (encodings 0
  // and 1 both give the bytes unchanged). Any other kind: an empty string and
  // *length_out untouched.
  std::string GetString(int encoding = 0, size_t* length_out = nullptr) const;
  // A string's bytes and full length, valid while the value is unchanged; null
  // for any other kind (*length_out untouched).
  const char* GetStringPtr(size_t* length_out = nullptr) const;
  // Every byte of a string; empty for any other kind.
  ByteVector GetBytes() const;

  // The bencoding (codec/bencoding.h); empty when nothing could be written.
  ByteVector Encode() const;
  // Compact JSON (codec/benc_emitters.h).
  std::string ToJson() const;

  // These release the old payload first.
  void SetInt(int32_t value);
  void SetInt64(int64_t value);
  void SetBool(bool value);
  void SetNull();
  // strtoll base 10: leading blanks and a sign, stops at a non-digit, saturates.
  void SetInt64FromText(const char* text);
  void SetDouble(double value);
  // Makes this value a string of exactly these bytes.
  void AssignString(std::string_view bytes);
  // New string values. length -1: up to the first NUL; null bytes or length 0
  // give "". A text goes through ToUtf8StringFromC up to its NUL (null gives ""); an
  // empty ByteVector is reported and gives "".
  static BencEntity MakeString(const void* bytes, ptrdiff_t length = -1);
  static BencEntity MakeText(const char* text);
  static BencEntity MakeBytes(const ByteVector& bytes);
  // Replace the bytes of a value that is already a string (any other kind is
  // reported and left alone). length -1: up to the first NUL. Null bytes or
  // length 0 leave the string unchanged.
  void SetString(const void* bytes, ptrdiff_t length = -1);
  // The text up to its NUL through ToUtf8StringFromC; null leaves the string
  // unchanged, "" empties it.
  void SetText(const char* text);

 private:
  bool IsContainer() const { return type_ == kBencList || type_ == kBencDict; }
  // Drops the payload without releasing it (it has been handed elsewhere).
  void Forget() {
    type_ = kBencNone;
    payload_.num = 0;
  }
  // Builds a deep copy of source into target, which must be none.
  static void CopyInto(BencEntity* target, const BencEntity& source);
  void ReleaseContainer();

  union Payload {
    int64_t num;  // int (sign-extended), int64, bool
    double dbl;
    std::string* str;
    BencodedList* list;
    BencodedDict* dict;
  };
  Payload payload_ = {0};
  BencType type_ = kBencNone;
};

// A read-only look at a value, or at a dictionary or list standing alone, for
// everything that only reads a tree (writers, comparison, copies). Cheap to
// copy; valid while what it looks at is unchanged.
class BencView {
 public:
  BencView(const BencEntity& value)
      : value_(&value), dict_(value.AsDict()), list_(value.AsList()), type_(value.type()) {}
  BencView(const BencodedDict& dict) : dict_(&dict), type_(kBencDict) {}
  BencView(const BencodedList& list) : list_(&list), type_(kBencList) {}

  BencType type() const { return type_; }
  // The value looked at; null for a dictionary or list standing alone. Every
  // other kind is a value, so its scalars are read from here.
  const BencEntity* value() const { return value_; }
  const BencodedDict* dict() const { return dict_; }
  const BencodedList* list() const { return list_; }

  bool Equals(BencView other) const;
  ByteVector Encode() const;
  std::string ToJson() const;

 private:
  const BencEntity* value_ = nullptr;
  const BencodedDict* dict_ = nullptr;
  const BencodedList* list_ = nullptr;
  BencType type_;
};

inline bool BencEntity::Equals(BencView other) const {
  return BencView(*this).Equals(other);
}

}  // namespace zuza
