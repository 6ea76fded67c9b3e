#pragma once
// VavoSerializer: writes bencoding straight into one growing buffer, item by
// item, without building a value tree, for records of many thousands of
// entries. The caller appends the structure letters and keys itself, in the
// order they are to appear (keys are not sorted), and each value with a typed
// append; appends chain.
//
// The buffer starts at 1 MiB and doubles; one serializer holds at most 1 GiB.
// An append that cannot get room writes nothing of itself, is reported, and
// sets the error field to kErrorNoRoom. A serializer whose error field is set
// (by that, by AppendSerialized or SetError; nothing clears it) holds an
// incomplete record: CopyTo refuses it. One thread at a time.
//
// AppendAddress is defined with SockAddr in the net library, Sha1 with the
// digests in the crypto library, SaveToFile with safe saving in the fs
// library.

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/benc_entity.h"

namespace zuza {

class ByteVector;
class SerializedEntity;
struct SockAddr;

class VavoSerializer {
 public:
  static constexpr int32_t kInitialCapacity = 1 << 20;
  static constexpr int32_t kMaxCapacity = 1 << 30;
  // The record could not be grown; distinct from any serialisation status.
  static constexpr int32_t kErrorNoRoom = -12;

  VavoSerializer();
  ~VavoSerializer();
  VavoSerializer(const VavoSerializer&) = delete;
  VavoSerializer& operator=(const VavoSerializer&) = delete;

  // The bytes as they are: structure letters ("d", "l", "e") and keys the
  // caller has encoded already.
  VavoSerializer& AppendRaw(const char* text);
  // Byte strings: the decimal length, ":", the bytes.
  VavoSerializer& AppendString(const char* text);
  // The text up to its first NUL; text that isn't valid UTF-8 is reported and
  // written all the same.
  VavoSerializer& AppendUtf8(const std::string& text);
  VavoSerializer& AppendSized(const void* bytes, uint32_t length);
  VavoSerializer& AppendBytes(const uint8_t* begin, const uint8_t* end);
  // The compact form with port: 6 bytes for IPv4, 18 for IPv6.
  VavoSerializer& AppendAddress(const SockAddr& address);
  // Integers.
  VavoSerializer& AppendInt(int32_t value);
  VavoSerializer& AppendUInt(uint32_t value);
  VavoSerializer& AppendInt64(int64_t value);
  // The 64 bits written as a signed number: 2^64 - 1 gives "i-1e".
  VavoSerializer& AppendUInt64(uint64_t value);
  // The bencoding of a whole value, dictionary or list (codec/bencoding.h).
  VavoSerializer& AppendEntity(BencView value);
  // A failed serialisation (status not 0) writes nothing and sets the error
  // field to its status.
  VavoSerializer& AppendSerialized(const SerializedEntity& entity);

  // The check a saved record must pass when read back: the bytes start with a
  // bencoded dictionary (bytes after it are not examined).
  static bool VerifySaved(const uint8_t* bytes, size_t length);
  // The SHA-1 digest of the bytes written.
  void Sha1(uint8_t digest[20]) const;
  // Saves the record safely (files/safe_save.h) with VerifySaved as the
  // check of the bytes read back; false when the error field is set or the
  // save failed.
  bool SaveToFile(const char* path) const;
  // 0 with the bytes in out, or the error field (out untouched) when it is set.
  int32_t CopyTo(ByteVector* out) const;
  void SetError(int32_t code) { error_ = code; }

 private:
  // Room for n more bytes; false (reported, error set) when there is none.
  bool Grow(size_t n);
  void Put(const void* bytes, size_t n);
  VavoSerializer& AppendLengthPrefixed(const void* bytes, size_t length);
  VavoSerializer& AppendFormatted(const char* format, ...);

  uint8_t* data_;
  int32_t capacity_;
  int32_t length_ = 0;
  int32_t error_ = 0;
};

}  // namespace zuza
