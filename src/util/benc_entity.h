#pragma once
// BencEntity: the daemon's universal value. Settings and their files, state
// files, peer, tracker and relay messages and API requests and replies are all
// trees of these values. A value is a 64-bit payload word and a type code.
//
// Ownership is exclusive and deep: a value owns its string, list or dictionary
// and everything below it. Copies are deep; moves hand a whole tree over in
// constant time and leave the source none. Clearing, copying and comparing walk
// the tree with an explicit heap stack, so a tree of any depth (deeply nested
// input from a peer) can be released, copied and compared without using the
// call stack. No locking: a tree is used by one thread at a time.
//
// BencodedDict (util/benc_dict.h) and BencodedList (util/benc_list.h) are the
// same value seen as a dictionary or a list; they add operations, not data.
// Misuse (an operation on a value of the wrong kind, a copy of a double, an
// unknown code) is reported with LogAssertFailed and execution goes on with a
// neutral result.

#include <cstddef>
#include <cstdint>
#include <string>

class ByteVector;
class BencodedDict;
class BencodedList;
struct BencArray;
struct BencMap;

// The codes are fixed: code all over the daemon compares them directly.
enum BencType : uint32_t {
  kBencNone = 0,  // fresh, cleared or moved-from
  kBencInt = 1,   // 32-bit, kept sign-extended in the 64-bit word
  kBencInt64 = 2,
  kBencString = 3,  // any bytes, NUL bytes included, with a length
  kBencList = 4,
  kBencDict = 5,
  kBencNull = 253,    // no reader produces it; JSON writes it as null
  kBencBool = 254,    // 0 or 1
  kBencDouble = 255,  // only transiently inside the JSON reader; never copied
};

class BencEntity {
 public:
  BencEntity() = default;
  // A double source gives a double 0 (reported): doubles are never copied.
  BencEntity(const BencEntity& other);
  BencEntity(BencEntity&& other) noexcept;
  BencEntity& operator=(const BencEntity& other) {
    Assign(other);
    return *this;
  }
  BencEntity& operator=(BencEntity&& other) noexcept {
    MoveAssign(static_cast<BencEntity&&>(other));
    return *this;
  }
  ~BencEntity() {
    if (type_ != kBencNone) Clear();
  }

  // Deep copy; the source may lie inside this value's own tree. A double
  // source is reported and leaves this value as it was.
  void Assign(const BencEntity& other);
  // Takes the source's payload and leaves it none. Changing the kind of a value
  // that is neither none nor null, or moving a value onto itself (which leaves
  // it none), is reported; the move happens all the same.
  void MoveAssign(BencEntity&& other);
  // Releases the payload; the value becomes none.
  void Clear();
  void Reset() { Clear(); }
  // Deep and by exact type: an int 5 and an int64 5 differ. Doubles never equal.
  bool Equals(const BencEntity& other) const;

  BencType type() const { return type_; }
  bool IsDict() const { return type_ == kBencDict; }
  bool IsList() const { return type_ == kBencList; }
  bool IsString() const { return type_ == kBencString; }
  // This value seen as a dictionary or list; null for any other kind.
  BencodedDict* AsDict();
  const BencodedDict* AsDict() const;
  BencodedList* AsList();
  const BencodedList* AsList() const;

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

  // The bencoding of this value (util/bencoding.h): a malloc'd buffer the
  // caller frees, not NUL-terminated, with its exact size in *length_out;
  // null with length 0 when nothing could be written.
  uint8_t* EncodeAlloc(size_t* length_out) const;
  ByteVector Encode() const;

  // These release the old payload first.
  void SetInt(int32_t value);
  void SetInt64(int64_t value);
  void SetBool(bool value);
  void SetNull();
  // strtoll base 10: leading blanks and a sign, stops at a non-digit, saturates.
  void SetInt64FromText(const char* text);
  void SetDouble(double value);
  // Makes this value a string of exactly these bytes.
  void AssignString(const void* bytes, size_t length);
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

  // Compact JSON (util/benc_emitters.h): malloc'd text the caller frees, its
  // length counting the final NUL; null when memory runs out.
  char* ToJsonAlloc(size_t* length_out = nullptr) const;
  std::string ToJson() const;

 protected:
  bool IsContainer() const { return type_ == kBencList || type_ == kBencDict; }
  // Drops the payload without releasing it (it has been handed elsewhere).
  void Forget() {
    type_ = kBencNone;
    payload_.num = 0;
  }

  union Payload {
    int64_t num;  // int (sign-extended), int64, bool
    double dbl;
    std::string* str;
    BencArray* list;
    BencMap* dict;
  };
  Payload payload_ = {0};
  BencType type_ = kBencNone;

 private:
  // Builds a deep copy of source into target, which must be none.
  static void CopyInto(BencEntity* target, const BencEntity& source);
  void ReleaseContainer();
};
