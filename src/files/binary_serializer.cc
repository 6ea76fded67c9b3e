#include "files/binary_serializer.h"

#include <algorithm>
#include <array>

#include "base/log.h"

namespace zuza {

namespace {

constexpr uint32_t kLogCategory = 2;

template <size_t N>
std::array<uint8_t, N> LittleEndian(uint64_t value) {
  std::array<uint8_t, N> bytes;
  for (size_t i = 0; i < N; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

uint64_t ReadLittleEndian(const uint8_t* bytes, size_t length) {
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

// The payload length of an integer item; 0 for any other type.
uint32_t IntegerSize(uint8_t type) {
  switch (static_cast<BinaryItemType>(type)) {
    case BinaryItemType::kU8:
      return 1;
    case BinaryItemType::kU16:
      return 2;
    case BinaryItemType::kU32:
      return 4;
    case BinaryItemType::kU64:
      return 8;
    case BinaryItemType::kNone:
    case BinaryItemType::kBlob:
      break;
  }
  return 0;
}

}  // namespace

void BinarySerializer::StartWrite(ByteVector* out) {
  out_ = out;
  cursor_ = end_ = payload_ = nullptr;
  type_ = BinaryItemType::kNone;
  payload_length_ = 0;
  if (!LOG_ASSERT(out)) return;
  auto magic = LittleEndian<4>(kMagic);
  out->assign(magic.begin(), magic.end());
  out->push_back(kVersion);
}

void BinarySerializer::WriteItem(BinaryItemType type, uint8_t tag, std::span<const uint8_t> payload) {
  if (!LOG_ASSERT(out_)) return;
  out_->push_back(static_cast<uint8_t>(type));
  out_->push_back(tag);
  out_->Append(payload.data(), payload.size());
}

void BinarySerializer::WriteBlob(uint8_t tag, std::span<const uint8_t> bytes) {
  if (!LOG_ASSERT(out_) || !LOG_ASSERT(bytes.size() <= UINT32_MAX)) return;
  auto length = LittleEndian<4>(bytes.size());
  WriteItem(BinaryItemType::kBlob, tag, length);
  out_->Append(bytes.data(), bytes.size());
}

void BinarySerializer::WriteString(uint8_t tag, std::string_view text) {
  WriteBlob(tag, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void BinarySerializer::WriteU8(uint8_t tag, uint8_t value) {
  WriteItem(BinaryItemType::kU8, tag, LittleEndian<1>(value));
}

void BinarySerializer::WriteU16(uint8_t tag, uint16_t value) {
  WriteItem(BinaryItemType::kU16, tag, LittleEndian<2>(value));
}

void BinarySerializer::WriteU32(uint8_t tag, uint32_t value) {
  WriteItem(BinaryItemType::kU32, tag, LittleEndian<4>(value));
}

void BinarySerializer::WriteU64(uint8_t tag, uint64_t value) {
  WriteItem(BinaryItemType::kU64, tag, LittleEndian<8>(value));
}

bool BinarySerializer::OpenRead(std::span<const uint8_t> record) {
  if (record.data() == nullptr || record.size() <= kHeaderSize) return false;
  if (ReadLittleEndian(record.data(), 4) != kMagic || record[4] != kVersion) return false;
  out_ = nullptr;
  cursor_ = record.data() + kHeaderSize;
  end_ = record.data() + record.size();
  type_ = BinaryItemType::kNone;
  payload_ = nullptr;
  payload_length_ = 0;
  return true;
}

bool BinarySerializer::ParseNext(uint8_t* tag) {
  if (!LOG_ASSERT(cursor_ && end_)) return false;
  // A lone type byte is how records end when the last item was cut off
  // whole; nothing to report.
  if (end_ - cursor_ < 2) {
    cursor_ = end_;
    return false;
  }
  uint8_t type = cursor_[0];
  *tag = cursor_[1];
  const uint8_t* at = cursor_ + 2;
  uint32_t length;
  if (static_cast<BinaryItemType>(type) == BinaryItemType::kBlob) {
    if (end_ - at < 4) {
      LOG_ASSERT(false);
      LogMasked(kLogCategory, "BinarySerializer::%S() unable to read chunk size", "ParseNext");
      cursor_ = end_;
      return false;
    }
    length = static_cast<uint32_t>(ReadLittleEndian(at, 4));
    at += 4;
  } else {
    length = IntegerSize(type);
    // Records this program writes hold no other type.
    if (!LOG_ASSERT(length != 0)) {
      cursor_ = end_;
      return false;
    }
  }
  if (static_cast<uint64_t>(end_ - at) < length) {
    LOG_ASSERT(false);
    LogMasked(kLogCategory, "BinarySerializer::%S() unable to read int value", "ParseNext");
    cursor_ = end_;
    return false;
  }
  type_ = static_cast<BinaryItemType>(type);
  payload_ = at;
  payload_length_ = length;
  cursor_ = at + length;
  return true;
}

bool BinarySerializer::CurrentIs(BinaryItemType type) const {
  return LOG_ASSERT(type_ == type);
}

uint64_t BinarySerializer::GetInteger(BinaryItemType type) const {
  if (!CurrentIs(type)) return 0;
  return ReadLittleEndian(payload_, payload_length_);
}

uint8_t BinarySerializer::GetU8() const {
  return static_cast<uint8_t>(GetInteger(BinaryItemType::kU8));
}

uint16_t BinarySerializer::GetU16() const {
  return static_cast<uint16_t>(GetInteger(BinaryItemType::kU16));
}

uint32_t BinarySerializer::GetU32() const {
  return static_cast<uint32_t>(GetInteger(BinaryItemType::kU32));
}

uint64_t BinarySerializer::GetU64() const {
  return GetInteger(BinaryItemType::kU64);
}

std::span<const uint8_t> BinarySerializer::GetBlob() const {
  if (!CurrentIs(BinaryItemType::kBlob)) return {};
  return {payload_, payload_length_};
}

ByteVector BinarySerializer::GetBytes() const {
  std::span<const uint8_t> blob = GetBlob();
  return ByteVector(blob.data(), blob.size());
}

std::string BinarySerializer::GetString() const {
  std::span<const uint8_t> blob = GetBlob();
  return std::string(blob.begin(), blob.end());
}

bool BinarySerializer::GetFixed(std::span<uint8_t> destination) const {
  if (!CurrentIs(BinaryItemType::kBlob) || !LOG_ASSERT(payload_length_ == destination.size())) return false;
  std::copy_n(payload_, payload_length_, destination.begin());
  return true;
}

}  // namespace zuza
