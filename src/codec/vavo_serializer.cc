#include "codec/vavo_serializer.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/bytevector.h"
#include "base/decode_encoded_string.h"
#include "base/log.h"
#include "base/strfmt.h"
#include "codec/bencoding.h"
#include "codec/serialized_entity.h"

namespace zuza {

VavoSerializer::VavoSerializer() : data_(static_cast<uint8_t*>(malloc(kInitialCapacity))) {
  capacity_ = LOG_ASSERT(data_) ? kInitialCapacity : 0;
}

VavoSerializer::~VavoSerializer() {
  free(data_);
}

// Capacity and length are 32-bit: doubling stops at kMaxCapacity, and an
// append that would pass it fails like a failed reallocation. Either way the
// bytes already written stay as they were.
bool VavoSerializer::Grow(size_t n) {
  int64_t needed = static_cast<int64_t>(length_) + static_cast<int64_t>(n);
  if (n > static_cast<size_t>(kMaxCapacity) || needed > kMaxCapacity) {
    LogAssertFailed(__FILE__, __LINE__);
    error_ = kErrorNoRoom;
    return false;
  }
  int64_t capacity = capacity_ > 0 ? capacity_ : kInitialCapacity;
  while (needed > capacity) capacity *= 2;
  if (capacity == capacity_) return true;
  void* grown = realloc(data_, static_cast<size_t>(capacity));
  if (!LOG_ASSERT(grown)) {
    error_ = kErrorNoRoom;
    return false;
  }
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = static_cast<int32_t>(capacity);
  return true;
}

void VavoSerializer::Put(const void* bytes, size_t n) {
  if (n) memcpy(data_ + length_, bytes, n);
  length_ += static_cast<int32_t>(n);
}

VavoSerializer& VavoSerializer::AppendFormatted(const char* format, ...) {
  char text[48];
  va_list args;
  va_start(args, format);
  size_t n = VFormatToBuffer(text, sizeof text, format, args);
  va_end(args);
  if (Grow(n)) Put(text, n);
  return *this;
}

// Room for the prefix and the bytes is taken at once, so an append that
// fails leaves no stray prefix behind.
VavoSerializer& VavoSerializer::AppendLengthPrefixed(const void* bytes, size_t length) {
  char prefix[24];
  size_t n = FormatToBuffer(prefix, sizeof prefix, "%Lu:", static_cast<uint64_t>(length));
  if (!Grow(n + length)) return *this;
  Put(prefix, n);
  Put(bytes, length);
  return *this;
}

VavoSerializer& VavoSerializer::AppendRaw(const char* text) {
  if (!LOG_ASSERT(text)) return *this;
  size_t n = strlen(text);
  if (Grow(n)) Put(text, n);
  return *this;
}

VavoSerializer& VavoSerializer::AppendString(const char* text) {
  if (!LOG_ASSERT(text)) text = "";
  return AppendLengthPrefixed(text, strlen(text));
}

VavoSerializer& VavoSerializer::AppendUtf8(const std::string& text) {
  int invalid = 0;
  std::string utf8 = ToUtf8StringFromC(text.c_str(), &invalid);
  LOG_ASSERT(invalid == 0);
  return AppendLengthPrefixed(utf8.data(), utf8.size());
}

VavoSerializer& VavoSerializer::AppendSized(const void* bytes, uint32_t length) {
  if (!LOG_ASSERT(bytes || length == 0)) return *this;
  return AppendLengthPrefixed(bytes, length);
}

VavoSerializer& VavoSerializer::AppendBytes(const uint8_t* begin, const uint8_t* end) {
  if (!LOG_ASSERT(begin <= end)) return *this;
  return AppendLengthPrefixed(begin, static_cast<size_t>(end - begin));
}

VavoSerializer& VavoSerializer::AppendInt(int32_t value) {
  return AppendFormatted("i%de", value);
}

VavoSerializer& VavoSerializer::AppendUInt(uint32_t value) {
  return AppendFormatted("i%ue", value);
}

VavoSerializer& VavoSerializer::AppendInt64(int64_t value) {
  return AppendFormatted("i%Lde", value);
}

VavoSerializer& VavoSerializer::AppendUInt64(uint64_t value) {
  return AppendFormatted("i%Lde", static_cast<int64_t>(value));
}

VavoSerializer& VavoSerializer::AppendEntity(BencView value) {
  std::string bytes;
  BencodeWrite(bytes, value);
  if (!bytes.empty() && Grow(bytes.size())) Put(bytes.data(), bytes.size());
  return *this;
}

VavoSerializer& VavoSerializer::AppendSerialized(const SerializedEntity& entity) {
  if (entity.status != 0) {
    error_ = entity.status;
    return *this;
  }
  return AppendLengthPrefixed(entity.data(), entity.size());
}

bool VavoSerializer::VerifySaved(const uint8_t* bytes, size_t length) {
  BencEntity tree;
  return ParseBencoded(bytes, &tree, bytes + length) && tree.IsDict();
}

int32_t VavoSerializer::CopyTo(ByteVector* out) const {
  if (error_ != 0) return error_;
  out->assign(data_, data_ + length_);
  return 0;
}

}  // namespace zuza
