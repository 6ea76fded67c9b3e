#pragma once
// BinarySerializer: the tagged binary record, the form in which the folder
// databases store file entries. A record is the magic "1SFE", a version byte
// 0, then items back to back up to the end of its bytes (no count, no
// terminator). An item is a type byte, a tag byte, for a blob a 32-bit
// length, then the payload; numbers are little-endian, signed ones in two's
// complement. Tags mean what the record's user says; tags may repeat and are
// handed out in stored order. A blob may hold a whole nested record.
//
// One object either writes (StartWrite, then items appended to a ByteVector
// it does not own) or reads (OpenRead, then ParseNext over bytes it does not
// own, which must outlive it unchanged).
//
// Misuse by the program (writing before StartWrite, an accessor called on an
// item of another type, a fixed copy of another size) is reported with
// LOG_ASSERT and gives a neutral result: 0, an empty value, false. A record
// that breaks off inside an item reads as ending there: ParseNext reports it
// and returns false, as at the normal end; an item type it does not know ends
// the record the same way. Nothing is read past the record or an item.
//
// One thread uses an object at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytevector.h"

namespace zuza {

enum class BinaryItemType : uint8_t {
  kNone = 0,  // no current item
  kBlob = 1,  // 32-bit length, then that many bytes
  kU8 = 2,
  kU16 = 3,
  kU32 = 4,
  kU64 = 5,
};

class BinarySerializer {
 public:
  // "1SFE" read as a little-endian number.
  static constexpr uint32_t kMagic = 0x45465331;
  static constexpr uint8_t kVersion = 0;
  static constexpr size_t kHeaderSize = 5;

  BinarySerializer() = default;
  BinarySerializer(const BinarySerializer&) = delete;
  BinarySerializer& operator=(const BinarySerializer&) = delete;

  // Writing. StartWrite makes out the output (it must outlive the writes)
  // and sets its content to exactly the header.
  void StartWrite(ByteVector* out);
  // A blob longer than the 32-bit length allows is misuse: nothing is written.
  void WriteBlob(uint8_t tag, std::span<const uint8_t> bytes);
  // The text's bytes as a blob, without a terminating zero.
  void WriteString(uint8_t tag, std::string_view text);
  void WriteU8(uint8_t tag, uint8_t value);
  void WriteU16(uint8_t tag, uint16_t value);
  void WriteU32(uint8_t tag, uint32_t value);
  void WriteU64(uint8_t tag, uint64_t value);
  // The type byte, the tag byte and the payload as given, without a length
  // field: the caller vouches that the payload fits the type.
  void WriteItem(BinaryItemType type, uint8_t tag, std::span<const uint8_t> payload);

  // Reading. OpenRead refuses (false, the object unchanged) a range shorter
  // than the header and one item byte, or one that does not start with the
  // magic and version 0; a record of the header alone is thus refused.
  bool OpenRead(std::span<const uint8_t> record);
  // Steps to the next item and gives its tag; false at the end of the
  // record, and where it breaks off (logged under category 2, except after a
  // lone type byte). Callers stop at the first false.
  bool ParseNext(uint8_t* tag);

  // The current item.
  BinaryItemType GetType() const { return type_; }
  uint8_t GetU8() const;
  uint16_t GetU16() const;
  uint32_t GetU32() const;
  uint64_t GetU64() const;
  // A blob's bytes, valid as long as the record's bytes are.
  std::span<const uint8_t> GetBlob() const;
  ByteVector GetBytes() const;
  std::string GetString() const;
  // Copies a blob of exactly destination's size; false, destination
  // untouched, for any other item.
  bool GetFixed(std::span<uint8_t> destination) const;

 private:
  // Whether the current item is of the type, reported when not.
  bool CurrentIs(BinaryItemType type) const;
  uint64_t GetInteger(BinaryItemType type) const;

  ByteVector* out_ = nullptr;
  const uint8_t* cursor_ = nullptr;
  const uint8_t* end_ = nullptr;
  BinaryItemType type_ = BinaryItemType::kNone;
  const uint8_t* payload_ = nullptr;
  uint32_t payload_length_ = 0;
};

}  // namespace zuza
