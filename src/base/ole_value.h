#pragma once
// Tagged values with OLE Automation's type codes, the form in which the web
// UI's script bridge passes arguments and results. A value owns its payload:
// its string, its array, or one counted reference to an interface. Values
// belong to their caller, who serialises access to them; nothing here is
// shared between threads.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zuza {

class IUnknown;
class OleArray;

// OLE Automation's type codes, as carried in the value's type word.
enum class OleType : uint16_t {
  kEmpty = 0,
  kNull = 1,
  kInt16 = 2,
  kInt32 = 3,
  kFloat = 4,
  kDouble = 5,
  kString = 8,
  kDispatch = 9,
  kBoolean = 11,
  kValue = 12,  // only as the element type of arrays
  kUnknown = 13,
  kUint8 = 17,
  kUint32 = 19,
  kInt64 = 20,
  kUint64 = 21,
  kMachineInt = 22,
  kVoid = 24,
  kArray = 27,
  kValueArray = 0x200C,
};

// OLE status codes: 0 for success.
using OleStatus = int32_t;
inline constexpr OleStatus kOleOk = 0;
inline constexpr OleStatus kOleInvalidArgument = static_cast<OleStatus>(0x80070057u);
inline constexpr OleStatus kOleBadIndex = static_cast<OleStatus>(0x8002000Bu);
inline constexpr OleStatus kOleUnexpected = static_cast<OleStatus>(0x8000FFFFu);
inline constexpr OleStatus kOleNotSupported = static_cast<OleStatus>(0x80000008u);

class OleValue {
 public:
  OleValue();
  ~OleValue();
  // A move hands over the payload (an interface reference without AddRef);
  // the source is left empty.
  OleValue(OleValue&& other) noexcept;
  OleValue& operator=(OleValue&& other) noexcept;
  // Copies can fail (OleCopyValue).
  OleValue(const OleValue&) = delete;
  OleValue& operator=(const OleValue&) = delete;

  static OleValue Null();
  static OleValue Void();
  // A numeric type (codes 2, 3, 4, 5, 17, 19, 20, 21, 22); the payload keeps
  // the type's width of the bits only. Another type is a programmer error
  // (logged) and gives an empty value.
  static OleValue Number(OleType type, uint64_t bits);
  static OleValue Int32(int32_t number);
  static OleValue Double(double number);
  static OleValue Boolean(bool flag);
  static OleValue String(std::string_view text);
  // kDispatch or kUnknown; takes a reference to the object (none allowed,
  // giving an empty value).
  static OleValue Interface(OleType type, IUnknown* object);
  // kArray or kValueArray; the value owns the array.
  static OleValue Array(OleType type, std::unique_ptr<OleArray> array);

  OleType type() const { return type_; }
  // Carried along by copies, not interpreted; cleared to 0.
  std::array<uint16_t, 3>& reserved() { return reserved_; }
  const std::array<uint16_t, 3>& reserved() const { return reserved_; }
  // The numeric or boolean payload, zero above the type's width.
  uint64_t bits() const { return bits_; }
  int32_t AsInt32() const { return static_cast<int32_t>(static_cast<uint32_t>(bits_)); }
  double AsDouble() const;
  bool AsBoolean() const { return type_ == OleType::kBoolean && bits_ != 0; }
  // The text of a string value, empty for other types.
  std::string_view text() const { return text_; }
  IUnknown* object() const { return object_; }
  OleArray* array() const { return array_.get(); }

 private:
  friend OleStatus OleClearValue(OleValue* value);
  friend OleStatus OleCopyValue(OleValue& destination, const OleValue& source);
  friend OleStatus OleChangeValueType(OleValue* destination, const OleValue& source, OleType type);

  void Reset();

  OleType type_ = OleType::kEmpty;
  std::array<uint16_t, 3> reserved_{};
  uint64_t bits_ = 0;
  std::string text_;
  IUnknown* object_ = nullptr;
  std::unique_ptr<OleArray> array_;
};

// Releases the payload and leaves the value empty with reserved words 0;
// no value is fine. Always 0.
OleStatus OleClearValue(OleValue* value);
// Replaces the destination with a copy of the source: its own string, a new
// interface reference. Void and arrays cannot be copied: kOleNotSupported
// (logged), and the destination is left empty.
OleStatus OleCopyValue(OleValue& destination, const OleValue& source);
// OleCopyValue; a missing destination or source gives kOleInvalidArgument.
OleStatus OleCopyValueChecked(OleValue* destination, const OleValue* source);
// Between the types 2, 3, 4, 5, 17, 19, 20 and 22 only: a value of the new
// type holding the source's payload bytes of the new type's width (the
// bytes are kept, the number is not converted), copied into the destination
// when there is one. Other types give kOleUnexpected.
OleStatus OleChangeValueType(OleValue* destination, const OleValue& source, OleType type);
// "true" and "false" (exactly) give booleans; a text whose decimal integer
// prefix is not zero, or that starts with the digit 0, gives a 32-bit
// integer of the prefix's low 32 bits; any other text a string value.
OleValue OleValueFromText(std::string_view text);

}  // namespace zuza
