#include "util/benc_entity.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "util/benc_dict.h"
#include "util/benc_list.h"
#include "util/bytevector.h"
#include "util/log.h"
#include "util/string/decode_encoded_string.h"
#include "util/string/string_parse.h"

BencEntity::BencEntity(const BencEntity& other) {
  if (other.type_ == kBencDouble) {
    LogAssertFailed(__FILE__, __LINE__);
    type_ = kBencDouble;
    payload_.dbl = 0;
    return;
  }
  CopyInto(this, other);
}

BencEntity::BencEntity(BencEntity&& other) noexcept : payload_(other.payload_), type_(other.type_) {
  other.Forget();
}

void BencEntity::Assign(const BencEntity& other) {
  if (other.type_ == kBencDouble) {
    LogAssertFailed(__FILE__, __LINE__);
    return;
  }
  if (this == &other) return;
  // Copied before the old payload goes: the source may lie inside it.
  BencEntity copy;
  CopyInto(&copy, other);
  Clear();
  payload_ = copy.payload_;
  type_ = copy.type_;
  copy.Forget();
}

void BencEntity::MoveAssign(BencEntity&& other) {
  if (this == &other) {
    LogAssertFailed(__FILE__, __LINE__);
    Clear();
    return;
  }
  if (type_ != kBencNone && type_ != kBencNull && type_ != other.type_) LogAssertFailed(__FILE__, __LINE__);
  // Taken before the old payload goes: the source may lie inside it.
  Payload taken = other.payload_;
  BencType taken_type = other.type_;
  other.Forget();
  Clear();
  payload_ = taken;
  type_ = taken_type;
}

void BencEntity::Clear() {
  switch (type_) {
    case kBencNone:
    case kBencInt:
    case kBencInt64:
    case kBencNull:
    case kBencBool:
    case kBencDouble:
      break;
    case kBencString:
      delete payload_.str;
      break;
    case kBencList:
    case kBencDict:
      ReleaseContainer();
      break;
    default:
      LogAssertFailed(__FILE__, __LINE__);
      break;
  }
  Forget();
}

// Before a container's storage is freed, its container children are moved to a
// pending stack, so freeing the storage only releases strings and scalars and
// no release ever nests inside another.
void BencEntity::ReleaseContainer() {
  std::vector<BencEntity> pending;
  BencEntity current(std::move(*this));
  for (;;) {
    if (current.type_ == kBencList) {
      for (BencEntity& element : *current.payload_.list) {
        if (element.IsContainer()) pending.push_back(std::move(element));
      }
      delete current.payload_.list;
    } else {
      for (auto& entry : *current.payload_.dict) {
        if (entry.second.IsContainer()) pending.push_back(std::move(entry.second));
      }
      delete current.payload_.dict;
    }
    current.Forget();
    if (pending.empty()) break;
    current.payload_ = pending.back().payload_;
    current.type_ = pending.back().type_;
    pending.back().Forget();
    pending.pop_back();
  }
}

void BencEntity::CopyInto(BencEntity* target, const BencEntity& source) {
  std::vector<std::pair<BencEntity*, const BencEntity*>> work;
  work.emplace_back(target, &source);
  while (!work.empty()) {
    auto [to, from] = work.back();
    work.pop_back();
    switch (from->type_) {
      case kBencNone:
      case kBencInt:
      case kBencInt64:
      case kBencNull:
      case kBencBool:
        to->payload_ = from->payload_;
        to->type_ = from->type_;
        break;
      case kBencString:
        to->payload_.str = new std::string(*from->payload_.str);
        to->type_ = kBencString;
        break;
      case kBencList: {
        const BencArray& items = *from->payload_.list;
        to->payload_.list = new BencArray;
        to->type_ = kBencList;
        // Sized once, so the element addresses queued below stay put.
        to->payload_.list->resize(items.size());
        for (size_t i = 0; i < items.size(); ++i) work.emplace_back(&(*to->payload_.list)[i], &items[i]);
        break;
      }
      case kBencDict: {
        BencMap* map = new BencMap;
        to->payload_.dict = map;
        to->type_ = kBencDict;
        for (const auto& entry : *from->payload_.dict) {
          auto stored = map->emplace_hint(map->end(), entry.first, BencEntity());
          work.emplace_back(&stored->second, &entry.second);
        }
        break;
      }
      default:  // a double inside a tree, or an unknown code
        LogAssertFailed(__FILE__, __LINE__);
        break;
    }
  }
}

bool BencEntity::Equals(const BencEntity& other) const {
  std::vector<std::pair<const BencEntity*, const BencEntity*>> work;
  work.emplace_back(this, &other);
  while (!work.empty()) {
    auto [a, b] = work.back();
    work.pop_back();
    if (a->type_ != b->type_) return false;
    switch (a->type_) {
      case kBencNone:
      case kBencNull:
        break;
      case kBencInt:
        if (static_cast<int32_t>(a->payload_.num) != static_cast<int32_t>(b->payload_.num)) return false;
        break;
      case kBencInt64:
        if (a->payload_.num != b->payload_.num) return false;
        break;
      case kBencBool:
        if ((a->payload_.num != 0) != (b->payload_.num != 0)) return false;
        break;
      case kBencString:
        if (*a->payload_.str != *b->payload_.str) return false;
        break;
      case kBencList: {
        const BencArray& x = *a->payload_.list;
        const BencArray& y = *b->payload_.list;
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) work.emplace_back(&x[i], &y[i]);
        break;
      }
      case kBencDict: {
        const BencMap& x = *a->payload_.dict;
        const BencMap& y = *b->payload_.dict;
        if (x.size() != y.size()) return false;
        // Both maps are ordered alike, so equal key sets line up entry by entry.
        BencKeyLess less;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
          if (less(i->first, j->first) || less(j->first, i->first)) return false;
          work.emplace_back(&i->second, &j->second);
        }
        break;
      }
      default:  // double or an unknown code
        LogAssertFailed(__FILE__, __LINE__);
        return false;
    }
  }
  return true;
}

BencodedDict* BencEntity::AsDict() {
  return type_ == kBencDict ? static_cast<BencodedDict*>(this) : nullptr;
}

const BencodedDict* BencEntity::AsDict() const {
  return type_ == kBencDict ? static_cast<const BencodedDict*>(this) : nullptr;
}

BencodedList* BencEntity::AsList() {
  return type_ == kBencList ? static_cast<BencodedList*>(this) : nullptr;
}

const BencodedList* BencEntity::AsList() const {
  return type_ == kBencList ? static_cast<const BencodedList*>(this) : nullptr;
}

int32_t BencEntity::GetInt(int32_t def) const {
  if (type_ != kBencInt && type_ != kBencInt64) return def;
  return static_cast<int32_t>(payload_.num);
}

int64_t BencEntity::GetInt64(int64_t def) const {
  if (type_ != kBencInt && type_ != kBencInt64) return def;
  return payload_.num;
}

bool BencEntity::GetBool(bool def) const {
  if (type_ != kBencInt && type_ != kBencInt64 && type_ != kBencBool) return def;
  return payload_.num != 0;
}

std::string BencEntity::GetString(int encoding, size_t* length_out) const {
  if (type_ != kBencString) return {};
  const std::string& bytes = *payload_.str;
  if (!LOG_ASSERT(bytes.size() <= INT_MAX)) return {};
  std::string result = DecodeEncodedString(encoding, bytes);
  if (length_out) *length_out = result.size();
  return result;
}

const char* BencEntity::GetStringPtr(size_t* length_out) const {
  if (type_ != kBencString) return nullptr;
  if (length_out) *length_out = payload_.str->size();
  return payload_.str->data();
}

ByteVector BencEntity::GetBytes() const {
  if (type_ != kBencString) return ByteVector();
  return ByteVector(payload_.str->data(), payload_.str->size());
}

void BencEntity::SetInt(int32_t value) {
  Clear();
  payload_.num = value;
  type_ = kBencInt;
}

void BencEntity::SetInt64(int64_t value) {
  Clear();
  payload_.num = value;
  type_ = kBencInt64;
}

void BencEntity::SetBool(bool value) {
  Clear();
  payload_.num = value ? 1 : 0;
  type_ = kBencBool;
}

void BencEntity::SetNull() {
  Clear();
  type_ = kBencNull;
}

void BencEntity::SetInt64FromText(const char* text) {
  SetInt64(StrToInt64Base10(text));
}

void BencEntity::SetDouble(double value) {
  Clear();
  payload_.dbl = value;
  type_ = kBencDouble;
}

void BencEntity::AssignString(const void* bytes, size_t length) {
  auto* text = new std::string(static_cast<const char*>(bytes), length);
  Clear();
  payload_.str = text;
  type_ = kBencString;
}

BencEntity BencEntity::MakeString(const void* bytes, ptrdiff_t length) {
  BencEntity value;
  if (!bytes || length == 0) {
    value.AssignString("", 0);
  } else {
    const char* text = static_cast<const char*>(bytes);
    value.AssignString(text, length < 0 ? strlen(text) : static_cast<size_t>(length));
  }
  return value;
}

BencEntity BencEntity::MakeText(const char* text) {
  BencEntity value = MakeString("", 0);
  if (text && *text) value.SetText(text);
  return value;
}

BencEntity BencEntity::MakeBytes(const ByteVector& bytes) {
  LOG_ASSERT(!bytes.empty());
  return MakeString(bytes.data(), static_cast<ptrdiff_t>(bytes.size()));
}

void BencEntity::SetString(const void* bytes, ptrdiff_t length) {
  if (!LOG_ASSERT(type_ == kBencString)) return;
  if (!bytes || length == 0) return;
  const char* text = static_cast<const char*>(bytes);
  payload_.str->assign(text, length < 0 ? strlen(text) : static_cast<size_t>(length));
}

void BencEntity::SetText(const char* text) {
  if (!LOG_ASSERT(type_ == kBencString)) return;
  if (!text) return;
  payload_.str->assign(ToUtf8StringFromC(text));
}
