#include "base/ole_value.h"

#include <bit>
#include <utility>

#include "base/iunknown.h"
#include "base/log.h"
#include "base/ole_array.h"

namespace zuza {

namespace {

// The payload width in bytes of a numeric or boolean type, 0 for others.
int PayloadWidth(OleType type) {
  switch (type) {
    case OleType::kUint8:
      return 1;
    case OleType::kInt16:
    case OleType::kBoolean:
      return 2;
    case OleType::kInt32:
    case OleType::kFloat:
    case OleType::kUint32:
    case OleType::kMachineInt:
      return 4;
    case OleType::kDouble:
    case OleType::kInt64:
    case OleType::kUint64:
      return 8;
    default:
      return 0;
  }
}

uint64_t KeepWidth(uint64_t bits, int width) {
  return width >= 8 ? bits : bits & ((uint64_t{1} << (width * 8)) - 1);
}

bool TypeChangeable(OleType type) {
  switch (type) {
    case OleType::kInt16:
    case OleType::kInt32:
    case OleType::kFloat:
    case OleType::kDouble:
    case OleType::kUint8:
    case OleType::kUint32:
    case OleType::kInt64:
    case OleType::kMachineInt:
      return true;
    default:
      return false;
  }
}

}  // namespace

OleValue::OleValue() = default;

OleValue::~OleValue() {
  Reset();
}

OleValue::OleValue(OleValue&& other) noexcept
    : type_(other.type_),
      reserved_(other.reserved_),
      bits_(other.bits_),
      text_(std::move(other.text_)),
      object_(std::exchange(other.object_, nullptr)),
      array_(std::move(other.array_)) {
  other.Reset();
}

OleValue& OleValue::operator=(OleValue&& other) noexcept {
  if (this == &other) return *this;
  // The old payload goes only after the new one is taken: the source may live
  // inside this value's array.
  OleValue old(std::move(*this));
  type_ = other.type_;
  reserved_ = other.reserved_;
  bits_ = other.bits_;
  text_ = std::move(other.text_);
  object_ = std::exchange(other.object_, nullptr);
  array_ = std::move(other.array_);
  other.Reset();
  return *this;
}

void OleValue::Reset() {
  if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
  array_.reset();
  text_.clear();
  text_.shrink_to_fit();
  bits_ = 0;
  reserved_ = {};
  type_ = OleType::kEmpty;
}

OleValue OleValue::Null() {
  OleValue value;
  value.type_ = OleType::kNull;
  return value;
}

OleValue OleValue::Void() {
  OleValue value;
  value.type_ = OleType::kVoid;
  return value;
}

OleValue OleValue::Number(OleType type, uint64_t bits) {
  OleValue value;
  int width = PayloadWidth(type);
  if (!LOG_ASSERT(width != 0 && type != OleType::kBoolean)) return value;
  value.type_ = type;
  value.bits_ = KeepWidth(bits, width);
  return value;
}

OleValue OleValue::Int32(int32_t number) {
  return Number(OleType::kInt32, static_cast<uint32_t>(number));
}

OleValue OleValue::Double(double number) {
  return Number(OleType::kDouble, std::bit_cast<uint64_t>(number));
}

OleValue OleValue::Boolean(bool flag) {
  OleValue value;
  value.type_ = OleType::kBoolean;
  value.bits_ = flag ? 0xFFFF : 0;
  return value;
}

OleValue OleValue::String(std::string_view text) {
  OleValue value;
  value.type_ = OleType::kString;
  value.text_ = text;
  return value;
}

OleValue OleValue::Interface(OleType type, IUnknown* object) {
  OleValue value;
  if (!LOG_ASSERT(type == OleType::kDispatch || type == OleType::kUnknown) || object == nullptr) return value;
  object->AddRef();
  value.type_ = type;
  value.object_ = object;
  return value;
}

OleValue OleValue::Array(OleType type, std::unique_ptr<OleArray> array) {
  OleValue value;
  if (!LOG_ASSERT(type == OleType::kArray || type == OleType::kValueArray) || array == nullptr) return value;
  value.type_ = type;
  value.array_ = std::move(array);
  return value;
}

double OleValue::AsDouble() const {
  if (type_ == OleType::kFloat) return std::bit_cast<float>(static_cast<uint32_t>(bits_));
  return std::bit_cast<double>(bits_);
}

OleStatus OleClearValue(OleValue* value) {
  if (value != nullptr) value->Reset();
  return kOleOk;
}

OleStatus OleCopyValue(OleValue& destination, const OleValue& source) {
  if (&destination == &source) return kOleOk;
  if (source.type_ == OleType::kVoid || source.array_ != nullptr) {
    LogAssertFailed(__FILE__, __LINE__);
    destination.Reset();
    return kOleNotSupported;
  }
  OleValue copy;
  copy.type_ = source.type_;
  copy.reserved_ = source.reserved_;
  copy.bits_ = source.bits_;
  copy.text_ = source.text_;
  if (source.object_ != nullptr) {
    source.object_->AddRef();
    copy.object_ = source.object_;
  }
  destination = std::move(copy);
  return kOleOk;
}

OleStatus OleCopyValueChecked(OleValue* destination, const OleValue* source) {
  if (destination == nullptr || source == nullptr) return kOleInvalidArgument;
  return OleCopyValue(*destination, *source);
}

OleStatus OleChangeValueType(OleValue* destination, const OleValue& source, OleType type) {
  if (!TypeChangeable(source.type_) || !TypeChangeable(type)) return kOleUnexpected;
  OleValue changed = OleValue::Number(type, source.bits_);
  changed.reserved_ = source.reserved_;
  if (destination != nullptr) *destination = std::move(changed);
  return kOleOk;
}

OleValue OleValueFromText(std::string_view text) {
  if (text == "true") return OleValue::Boolean(true);
  if (text == "false") return OleValue::Boolean(false);
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  // Only the low 32 bits are kept, so the prefix accumulates modulo 2^32;
  // whether it was zero is tracked apart, as 2^32 itself is not zero.
  uint32_t low = 0;
  bool nonzero = false;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    low = low * 10 + static_cast<uint32_t>(text[pos] - '0');
    nonzero = nonzero || text[pos] != '0';
  }
  if (nonzero || (!text.empty() && text[0] == '0')) {
    return OleValue::Int32(static_cast<int32_t>(negative ? 0u - low : low));
  }
  return OleValue::String(text);
}

}  // namespace zuza
